// The live listener: a receiver's audio and the keying's own key changes in, the window
// table, the metrics, the journal's news and the status line out. It runs on the machine's
// audio interfaces only (platform/audio_input.h), so that the real machine runs it on a
// thread of its own and the simulated one on virtual time, the same code.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hearing/hearing.h"
#include "platform/audio_input.h"
#include "platform/machine.h"

namespace dotward::listening {

struct ListenerSetup {
  hearing::HearingSettings hearing;
  bool carrierStop = false;  // a carrier alarm ends the keying
  std::string inputName;     // the input as the notices name it ("alsa hw:1")
};

// What the listener talks to. `status` gets the last verdict's short part; `utcOf` turns a
// time on the audio's clock into "HH:MM:SSZ"; `stopKeying` is called once, with the
// alarm's line, when a carrier alarm rises and the setup says stop (it need not return).
struct ListenerParts {
  AudioInput& input;
  KeyFeed& keys;
  VerdictFiles& files;
  OperatorLog& log;
  std::function<void(const std::string&)> status;
  std::function<std::string(double)> utcOf;
  std::function<void(const std::string&)> stopKeying;
};

struct Listener {
  ListenerSetup setup;
  hearing::HearingPtr hearing;  // from the first audio on
  hearing::HearingNews news;
  double audioStartS = 0;  // the clock's time of the first sample
  double nextS = 0;        // the clock's time of the next sample the detector expects
  double rate = 0;
  bool lost = false;          // the input is gone: said once
  bool tableStopped = false;  // a row could not be written: said once, the listener goes on
  bool metricsStopped = false;
  std::vector<KeyChange> keys;                   // taken, not yet handed to the detector
  std::vector<hearing::WindowVerdict> verdicts;  // every window so far, for the tests
  std::size_t keepVerdicts = 100000;
};

Listener startListener(const ListenerSetup& setup);

// One turn: the key changes made since the last, one read of the input (which waits a
// short while), then every window that completed. False once the input has ended.
bool listenOnce(Listener& listener, ListenerParts& parts);

// The windows left at the end of a recording.
void finishListening(Listener& listener, ListenerParts& parts);

// Gaps longer than this on the clock between what the input gave and what the detector
// holds are filled with silence (a stalled writer, an overrun, a device gone); overlaps as
// long are cut (a capture clock that runs fast).
inline constexpr double largestSlipS = 0.2;

// The supervisor's status line with the last verdict after the beacon's own part: "cycle
// 12 ...; heard 14 dB 0.31 s behind". Either part may come first.
class HeardStatus : public Supervisor {
 public:
  explicit HeardStatus(Supervisor& inner) : inner(inner) {}
  void ready() override { inner.ready(); }
  void status(std::string_view text) override;
  void heard(const std::string& text);

 private:
  void send();
  Supervisor& inner;
  std::mutex lock;
  std::string beacon, verdict;
};

}  // namespace dotward::listening
