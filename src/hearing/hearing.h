// Hearing the beacon: a receiver's audio compared with the key changes that were keyed.
// Plain code with no clock and no device: audio and key events in, one verdict a window
// out, so a day of audio runs in seconds. The machine brings the samples (capture, a
// FIFO, a recording) and the key events (the keying's own, on the key log's clock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dotward::hearing {

// A key change as keyed: seconds on the key log's clock (CLOCK_MONOTONIC), and whether the
// key went down.
struct KeyEvent {
  double atS = 0;
  bool down = false;
};

struct HearingSettings {
  double pitchHz = 0;      // 0: searched from 300 to 1500 Hz
  double delayS = -1;      // the receive chain's latency; < 0: searched
  double maxDelayS = 10;   // how far a searched delay may reach, live
  int unheardWindows = 3;  // keyed windows not heard in a row before the alarm
  double windowS = 10;     // a window's length in the audio's time
};

enum class Alarm : uint8_t { none, unheard, carrier, wrong };

// One row of the window table.
struct WindowVerdict {
  double fromS = 0;  // the window in the audio's time (seconds from its first sample)
  double toS = 0;
  double keyedS = 0;   // key-down seconds the key events hold in the window
  bool heard = false;  // the keying was heard in it
  double snrDb = 0;    // key-down carrier over noise in 500 Hz (NaN when nothing heard)
  double sentAtS = 0;  // the key log time the window's start matches (NaN when none)
  double wpm = 0;      // as heard (NaN when nothing heard)
  double pitchHz = 0;  // as heard (NaN when nothing heard)
  double delayS = 0;   // audio time minus key log time of the match, less the audio's start
  Alarm alarm = Alarm::none;
  double carrierFromS = 0;  // audio time where a carrier alarm's tone began
  std::string text;         // what a blind decoder reads in the window, without the sent text
  // The detection's evidence, in standard normal units (the best of the search and, once
  // a window was heard, of the search near its match): for the benchmark and diagnosis.
  double score = 0;
  double coherentScore = 0;  // the whole window's coherent power over noise near the match
};

// The detector's state between calls: the audio and key events not yet judged, the pitch
// and delay found so far, the alarm counters. Built by startHearing only.
struct Hearing;
struct HearingDeleter {
  void operator()(Hearing*) const;
};
using HearingPtr = std::unique_ptr<Hearing, HearingDeleter>;

// `audioStartS`: the key log time of the audio's first sample when it is known (live
// capture), else nullopt (a recording): the match is then searched over all key events.
HearingPtr startHearing(const HearingSettings& settings, double sampleRate,
                        std::optional<double> audioStartS);

// Key events in time order, as they happen; live, before the audio that holds them.
void hearKeys(Hearing& hearing, std::span<const KeyEvent> events);

// Appends audio (mono, full scale +-1) and returns the windows it completed, in order.
std::vector<WindowVerdict> hearAudio(Hearing& hearing, std::span<const float> samples);

// Judges what is left (a recording's last, partial window when it holds a second or more).
std::vector<WindowVerdict> finishHearing(Hearing& hearing);

// The window table as CSV: the header line and one row, each ending in "\n".
std::string windowTableHeader();
std::string windowTableRow(const WindowVerdict& verdict);
const char* alarmName(Alarm alarm);  // "", "unheard", "carrier", "wrong"

// What a live listener says of the windows as they come: a line for each change of state
// only, each once ("heard on the air again: 14 dB, 0.31 s behind", "not heard for 3
// windows (30 s)", "carrier while the key is up at 12:41:07Z").
struct HearingNews {
  int state = 0;  // the last state said; kept by newsFor
  int unheardInRow = 0;
};
// `utcOf` turns an audio time into the wall clock's "HH:MM:SSZ" for the carrier line.
std::optional<std::string> newsFor(HearingNews& news, const WindowVerdict& verdict,
                                   const std::function<std::string(double)>& utcOf);

// The last verdict in the Prometheus text format (for node_exporter's textfile collector),
// and as the service status line's short part ("heard 14 dB 0.31 s behind").
std::string metricsText(const WindowVerdict& verdict);
std::string statusText(const WindowVerdict& verdict);

}  // namespace dotward::hearing
