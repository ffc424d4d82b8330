// A scenario's beacon that hears itself: the simulated receiver (sim_audio.h) on the
// scenario's own keying, and the listener that the real machine runs on a thread, driven
// here on virtual time every tenth of a second.
#pragma once

#include <string>
#include <vector>

#include "listening/listener.h"
#include "platform/sim/sim_audio.h"
#include "support/scenario.h"

namespace dotward::test {

// Carrier = stop ends the simulated keyer with this status.
inline constexpr int carrierStopStatus = 4;

struct HeardBeacon {
  Scenario& scenario;
  sim::SimKeying keying;
  sim::SimAudio audio;
  sim::SimVerdictFiles files;
  listening::HeardStatus status;
  listening::Listener listener;
  listening::ListenerParts parts;
  std::vector<std::string> stops;  // the lines carrier = stop was given

  HeardBeacon(Scenario& scenario, const sim::SimAir& air,
              const listening::ListenerSetup& setup = {});
  // The listener's turns up to the present of virtual time.
  void catchUp();
  // The notices the listener gave, without the "monitor: " before them.
  std::vector<std::string> news() const;
  const std::vector<hearing::WindowVerdict>& verdicts() const { return listener.verdicts; }
};

}  // namespace dotward::test
