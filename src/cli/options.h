// The command line: a bare `dotward` runs the keyer; the options answer and end.
#pragma once

#include <optional>

namespace dotward::cli {

// How the keyer runs.
struct RunOptions {
  // No one at the console (a service): a fatal report ends the program at once instead
  // of waiting for a key.
  bool unattended = false;
  // Under the service units (--service, unattended too): real-time priority unless the
  // device map says priority = normal.
  bool service = false;
};

// nullopt when the keyer is to run (no arguments, --unattended or --service, recorded in
// `run`); otherwise answers --help, --version or --check on stdout, runs the units' start
// step (--check with --service: refused_retry.h), or refuses anything else with a usage
// line on stderr, and returns the exit status.
std::optional<int> answerOptions(int argc, char** argv, RunOptions& run);

}  // namespace dotward::cli
