// A whole run of the keyer on the simulated machine, in a fresh temporary folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/keyer.h"
#include "platform/sim/faulty_files.h"
#include "platform/sim/sim_machine.h"

namespace dotward::test {

// Makes a temporary folder the current directory for its lifetime.
struct TempDir {
  std::string path;
  std::string previous;
  TempDir();
  ~TempDir();
  void writeFile(const std::string& name, const std::string& bytes) const;
  std::string readFile(const std::string& name) const;
  bool exists(const std::string& name) const;
};

struct Scenario {
  TempDir dir;
  std::unique_ptr<FileSystem> files;
  // What the program sees: `files` through the fault seam, which forwards unchanged until
  // a test sets one of its flags.
  std::unique_ptr<sim::FaultyFiles> faults;
  std::unique_ptr<sim::SimMachine> sim;
  std::unique_ptr<Keyer> keyer;
  int exitStatus = -1;    // -1 while the process has not ended
  std::string exitCause;  // the cause the process ended with, for the operator's log
  std::string endReason;

  // A scenario whose DOTWARD.CFG holds `config` (none when empty is false and
  // writeConfig is not called).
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

// The configuration file for the built-in defaults with the given identifier.
std::string defaultConfig(const std::string& identifier = " TEST");

}  // namespace dotward::test
