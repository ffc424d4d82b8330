// A whole run of the keyer on the simulated machine, its files in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/keyer.h"
#include "platform/sim/sim_machine.h"

namespace dotward::test {

struct Scenario {
  std::unique_ptr<sim::SimMachine> sim;
  std::unique_ptr<Keyer> keyer;
  // The program's current directory (sim->files): its files, their log and fault flags.
  sim::SimFiles& dir;
  int exitStatus = -1;    // -1 while the process has not ended
  std::string exitCause;  // the cause the process ended with, for the operator's log
  std::string endReason;

  // A scenario with no DOTWARD.CFG, or one whose DOTWARD.CFG holds `config`.
  Scenario();
  explicit Scenario(const std::string& config);

  sim::World& world() { return sim->world; }
  sim::SimTerminal& terminal() { return sim->terminal; }
  // Runs the program until it ends, the script is exhausted or virtual time passes
  // `seconds`. Returns the exit status, or -1 when the scenario ended first.
  int run(double seconds = 60);
  // Runs one operation with the top level's handling: a run-time error gives the fatal
  // report. Returns the exit status, or -1 when the operation returned.
  int runOperation(const std::function<void(Keyer&)>& operation, double seconds = 60);
  std::vector<std::string> rows() const { return sim->terminal.trimmedRows(); }
  // The echoed transmission: everything the stream shows after the main screen.
  std::string screenText() const;
};

// A configuration file of one line: the identifier quoted, then `fields` as written.
std::string configWith(const std::string& identifier, const std::string& fields);

// The configuration file for the built-in defaults with the given identifier.
std::string defaultConfig(const std::string& identifier = " TEST");

}  // namespace dotward::test
