/*
 * Runs the whole program or one operation against simulated time and files, and turns the way it
 * stopped into fields a test can read. Both ways first set the time bound, counted from the
 * current virtual time. Process exits then give a status and cause, and a scenario end gives a
 * reason.
 */
#include "support/scenario.h"

#include "core/console.h"
#include "program/start_up.h"

namespace dotward::test {

Scenario::Scenario()
    : sim(std::make_unique<sim::SimMachine>()),
      keyer(std::make_unique<Keyer>(sim->machine)),
      dir(sim->files) {}

Scenario::Scenario(const std::string& config) : Scenario() { dir.writeFile("DOTWARD.CFG", config); }

int Scenario::run(double seconds) {
  sim->world.bound = sim->world.now + seconds;
  try {
    const ProcessExit end = runProgram(*keyer);
    exitStatus = end.status;
    exitCause = end.cause;
  } catch (const sim::ScenarioEnd& end) {
    endReason = end.why;
  }
  return exitStatus;
}

int Scenario::runOperation(const std::function<void(Keyer&)>& operation, double seconds) {
  sim->world.bound = sim->world.now + seconds;
  try {
    try {
      operation(*keyer);
    } catch (const RuntimeError& error) {
      // Nested inside the outer try so that a ProcessExit thrown while the error is reported still
      // reaches the handler below.
      reportFatalError(*keyer, error);
    }
  } catch (const ProcessExit& end) {
    exitStatus = end.status;
    exitCause = end.cause;
  } catch (const sim::ScenarioEnd& end) {
    endReason = end.why;
  }
  return exitStatus;
}

std::string Scenario::screenText() const { return sim->terminal.stream; }

std::string configWith(const std::string& identifier, const std::string& fields) {
  return "\"" + identifier + "\"," + fields + "\r\n";
}

std::string defaultConfig(const std::string& identifier) {
  return configWith(identifier, "1,800,13,5,764,1,2,0,0");
}

}  // namespace dotward::test
