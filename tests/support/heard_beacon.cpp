/*
 * Runs a listener over a scenario's simulated keying while virtual time passes. A periodic watch
 * on the world drains the audio due so far, and the callbacks in `parts` collect status texts and
 * stop reasons. A stop ends the run by exception.
 */
#include "support/heard_beacon.h"

#include <cstdio>

#include "core/error.h"

namespace dotward::test {

HeardBeacon::HeardBeacon(Scenario& s, const sim::SimAir& air, const listening::ListenerSetup& setup)
    : scenario(s),
      audio(s.world(), keying, air),
      status(s.sim->supervisor),
      listener(listening::startListener(setup)),
      parts{audio,
            keying,
            files,
            s.sim->log,
            [this](const std::string& text) { status.heard(text); },
            [](double t) {
              // Virtual time 0 is 12:00:00Z, as the simulated wall clock has it.
              const long at = 12 * 3600 + static_cast<long>(t);
              // At t = 3661.9 the fraction is dropped and the text is 13:01:01Z; hours wrap at
              // midnight.
              char text[16];
              std::snprintf(text, sizeof text, "%02ld:%02ld:%02ldZ", at / 3600 % 24, at / 60 % 60,
                            at % 60);
              return std::string(text);
            },
            [this](const std::string& why) {
              // Recorded before the throw, so the reason outlives the unwound run.
              stops.push_back(why);
              // As the real machine does: the key and the tone released, then the end.
              sim::SimMachine& m = *scenario.sim;
              for (const auto& [port, release] : m.port.releaseBytes)
                m.port.write(port, release, release);
              m.tone.stopAll();
              throw ProcessExit{carrierStopStatus, "carrier while the key is up", ""};
            }} {
  keying.listenTo(s.sim->port, s.sim->tone);
  sim::World& world = s.world();
  world.watchEvery = 0.1;
  // The watch captures `this`, so this object must stay in place while the world can still call
  // it.
  world.watch = [this] { catchUp(); };
}

void HeardBeacon::catchUp() {
  for (;;) {
    // An unchanged position means the last pass consumed no audio, which ends the loop.
    const double before = audio.nextS;
    listening::listenOnce(listener, parts);
    if (audio.nextS == before) return;
  }
}

std::vector<std::string> HeardBeacon::news() const {
  std::vector<std::string> out;
  // Matches only at position 0; the prefix is 9 characters, hence substr(9).
  for (const std::string& n : scenario.sim->log.notices)
    if (n.rfind("monitor: ", 0) == 0) out.push_back(n.substr(9));
  return out;
}

}  // namespace dotward::test
