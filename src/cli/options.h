// The command line: a bare `dotward` runs the keyer; the options answer and end.
#pragma once

#include <optional>

namespace dotward::cli {

// nullopt when there are no arguments (run the keyer); otherwise answers --help,
// --version or --check on stdout, or refuses anything else with a usage line on stderr,
// and returns the exit status.
std::optional<int> answerOptions(int argc, char** argv);

}  // namespace dotward::cli
