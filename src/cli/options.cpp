#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/hear_mode.h"
#include "cli/release.h"
#include "cli/wiring_check.h"
#include "platform/linux/wiring/map_text.h"
#include "platform/linux/wiring/notices.h"

namespace dotward::cli {

namespace {

constexpr const char* usage =
    "Usage: dotward [--unattended | --check | --release | --help | --version]\n"
    "Usage: dotward --hear RECORDING --sent KEYLOG\n";

constexpr const char* help =
    "DOTWARD, an unattended Morse-code beacon keyer on an 80x25 text console.\n"
    "With no option it runs the keyer in the working folder.\n"
    "\n"
    "  --check    read DOTWARD.CFG and DOTWARD.DEV, show what each port address and the\n"
    "             speaker stand for, which of them the settings use and whether each\n"
    "             device can be opened, keying nothing (a serial port is not opened,\n"
    "             since opening raises DTR and RTS: its node and permissions are looked at);\n"
    "             with a schedule, the next slot start and the clock's synchronisation\n"
    "  --release  put up the key and the PTT line of every device DOTWARD.DEV wires\n"
    "             (without [ports], the port DOTWARD.CFG keys), with the map's end byte\n"
    "             or else DOTWARD.CFG's key-up value, keying nothing: the services' stop\n"
    "             step, for a keyer and its guardian killed together; refused while a\n"
    "             keyer runs in the folder\n"
    "  --hear RECORDING --sent KEYLOG\n"
    "             judge a receiver's recording (any file libsndfile reads, the first\n"
    "             channel) against a key log of this folder's keying, window by window:\n"
    "             the table as CSV on stdout; exit 0 when every keyed window was heard,\n"
    "             1 when one was not or an alarm rose, 2 when a file cannot be read\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "  --unattended\n"
    "             run the keyer with nobody at the console (a service): after a run-time\n"
    "             error's report it ends at once instead of waiting for a key, so that\n"
    "             the service manager sees the exit status and can start it again\n"
    "\n"
    "Files, in the working folder:\n"
    "  DOTWARD.CFG  the settings, written by the S command\n"
    "  DOTWARD.DEV  the device map (optional): the device behind each port address,\n"
    "               written in hexadecimal, where the speaker's sound goes, and the\n"
    "               UTC time slots the cycle keeps ([schedule])\n"
    "\n"
    "Exit status:\n"
    "  0      Q answered with Y and Enter, Ctrl+C at a prompt, a --check that passed,\n"
    "         or a --release that left every device there released\n"
    "  1      a malformed DOTWARD.DEV, an unknown option, a --check that failed, a\n"
    "         --release that could not release a device, or the working folder or\n"
    "         the configured device in use by another keyer\n"
    "  2      a run-time error: its report is on the screen (and on stderr when that\n"
    "         is not the screen, or --unattended), and a cause from the operating\n"
    "         system on stderr (\"dotward: port 2FCH: serial /dev/ttyS1: ...\")\n"
    "  3      under a service manager, a driver loaded while it waited for a\n"
    "         device: started again, the service reaches that driver's devices\n"
    "  4      [monitor] carrier = stop heard a carrier while the key was up: the key\n"
    "         and the PTT line were dropped and the keyer ended\n"
    "  128+N  ended by signal N, every port given its key-up byte\n"
    "\n"
    "See dotward(1), and the wiring guide wiring.md among the documentation.\n";

int runCheck() {
  const WiringCheck check = checkWiring();
  // Names from the map are shown with their control bytes escaped, one line each.
  std::string report;
  for (size_t start = 0; start < check.report.size();) {
    const size_t end = std::min(check.report.find('\n', start), check.report.size());
    report += linux_machine::map_text::escapedControls(check.report.substr(start, end - start));
    report += "\n";
    start = end + 1;
  }
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  if (!check.problem.empty()) {
    linux_machine::logLine(check.problem);
    if (!check.fix.empty()) linux_machine::logLine("fix: " + check.fix);
    return 1;
  }
  std::puts(check.waits ? "the configured output is usable once it is there: the keyer waits for it"
                        : "the configured output is usable");
  return 0;
}

}  // namespace

std::optional<int> answerOptions(int argc, char** argv, RunOptions& run) {
  if (argc <= 1) return std::nullopt;
  const std::string_view option = argv[1];
  if (argc == 2 && option == "--unattended") {
    run.unattended = true;
    return std::nullopt;
  }
  if (argc == 2 && option == "--help") {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return 0;
  }
  if (argc == 2 && option == "--version") {
    std::printf("dotward %s\n", DOTWARD_VERSION);
    return 0;
  }
  if (argc == 2 && option == "--check") return runCheck();
  if (argc == 2 && option == "--release") return releaseLeftOver();
  if (argc == 5 && option == "--hear" && std::string_view(argv[3]) == "--sent")
    return runHear(argv[2], argv[4]);
  if (argc == 5 && option == "--sent" && std::string_view(argv[3]) == "--hear")
    return runHear(argv[4], argv[2]);
  if (option == "--hear" || option == "--sent") {
    std::fprintf(stderr, "dotward: --hear RECORDING and --sent KEYLOG go together\n%s", usage);
    return 1;
  }
  const bool known = option == "--help" || option == "--version" || option == "--check" ||
                     option == "--release" || option == "--unattended";
  linux_machine::logLine("unknown argument '" + std::string(known ? argv[2] : argv[1]) + "'");
  std::fputs(usage, stderr);
  return 1;
}

}  // namespace dotward::cli
