// The speaker's timeline as a WAV recording shows it: every tone and silence against the
// timer periods the keying asked for.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct SpeakerResult {
  double wpm = 0;
  uint32_t rate = 0;
  size_t tones = 0, silences = 0;
  double toneErrorMin = INFINITY, toneErrorMax = -INFINITY;
  double silenceErrorMin = INFINITY, silenceErrorMax = -INFINITY;
  size_t offGrid = 0;    // edges not at the sample of their timer period
  size_t lateJoins = 0;  // silences longer than any the keying asks for
  size_t badTones = 0;   // tones of no length the keying asks for
  std::vector<double> dotSeconds;
  std::map<std::string, double> run;
};

// Periods of the timer that a sound of `ticks` lasts: n + n/2 for n = round(22 ticks).
long periodsOf(double ticks);

// The recording `wav` of a run in DIR at wpm, of tones at `hertz`.
SpeakerResult analyseSpeaker(double wpm, double hertz, const std::string& dir,
                             const std::string& wav);

}  // namespace bench
