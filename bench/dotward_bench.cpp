// The benchmark's driver and analyser (make bench); the commands are in commands.h.
#include <cstring>

#include "bench/bench_common.h"
#include "bench/commands.h"

// Hands the whole argument list, command word included, to the command that argv[1] names, whose
// return value becomes the exit status. A missing or unknown command falls through to die, which
// prints the usage and exits with 2, so nothing is returned there.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return bench::runCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "daemon") == 0) return bench::daemonCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "reference") == 0)
    return bench::referenceCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "report") == 0) return bench::reportCommand(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "onsets") == 0) return bench::onsetsCommand(argc, argv);
  bench::die(
      "usage: dotward_bench run [--busy] DIR SECONDS PROGRAM | daemon [--busy] DIR SECONDS SHIM "
      "WPM PORT TEXT | reference DIR SECONDS | report "
      "[--port LABEL:WPM:DIR]... [--speaker LABEL:WPM:HZ:WAV:DIR]...");
}
