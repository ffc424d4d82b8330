/*
 * Turns the command line into a run of the keyer or into one finished answer with its exit status.
 * answerOptions tries the accepted forms in turn: an empty command line and the two run options
 * return nullopt, and the others return a status. The plain check prints its report through
 * runCheck, while the units' start step hands runStartStep a check, a wait and the files to watch.
 * Words that fit no form get the usage on stderr and status 1.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cli/hear_mode.h"
#include "cli/refused_retry.h"
#include "cli/release.h"
#include "cli/wiring_check.h"
#include "platform/linux/service/systemd_notify.h"
#include "platform/linux/wiring/device_map.h"
#include "platform/linux/wiring/map_text.h"
#include "platform/linux/wiring/notices.h"
#include "settings/config_file.h"

namespace dotward::cli {

namespace {

constexpr const char* usage =
    "Usage: dotward [--unattended | --service | --check [--service] | --release | --help | "
    "--version]\n"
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
    "  --service  run the keyer as the service units do: unattended, and at real-time\n"
    "             priority (SCHED_FIFO 10, memory locked) unless DOTWARD.DEV says\n"
    "             [timing] priority = normal\n"
    "  --check --service\n"
    "             the units' step before each start: the check, its report left out and\n"
    "             a refusal said on stderr; a set-up refused again is tried again only\n"
    "             after DOTWARD_REFUSED_RETRY seconds (1 to 3600, default 30; the mark\n"
    "             .refused in the working folder)\n"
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

// The status is 1 exactly when `problem` is filled; an output the keyer would wait for still
// passes with 0.
int runCheck() {
  const WiringCheck check = checkWiring();
  // Names from the map are shown with their control bytes escaped, one line each.
  std::string report;
  // The report is split before escaping, because escapedControls would turn the newlines into \x0A
  // too. With "a\nb" the first pass takes "a" and sets `start` to 2; the second finds no newline,
  // so `end` is the size, 3, and `start` becomes 4, which ends the loop. A last line without a
  // newline gains one.
  for (size_t start = 0; start < check.report.size();) {
    const size_t end = std::min(check.report.find('\n', start), check.report.size());
    report += linux_machine::map_text::escapedControls(check.report.substr(start, end - start));
    report += "\n";
    start = end + 1;
  }
  std::fputs(report.c_str(), stdout);
  // Buffered standard output would otherwise appear after the refusal on stderr when both go to
  // the same place.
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

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The wait between refused tries runs inside the unit's start, whose time-out it extends.
void waitRefused(unsigned seconds, const std::function<bool()>& unchanged) {
  // Asked for before the first sleep, and 30 s longer than the wait, since runStartStep checks the
  // wiring once more afterwards: a retry of 3600 s asks for 3630.
  linux_machine::extendStartTimeout(seconds + 30);
  // A fixed end on the monotonic clock keeps late wake-ups from adding up and ignores a change of
  // the wall clock.
  const double end = monotonicSeconds() + seconds;
  // The time is tested first, so `unchanged` is not asked once the wait is over. Naps of at most
  // 0.5 s bound how long a changed file goes unnoticed.
  for (double left; (left = end - monotonicSeconds()) > 0 && unchanged();) {
    const double nap = left < 0.5 ? left : 0.5;
    // The fraction alone goes into the nanoseconds, which nanosleep requires to be below a
    // billion: 0.5 s is 0 s and 500000000 ns.
    timespec step{static_cast<time_t>(nap),
                  static_cast<long>((nap - static_cast<time_t>(nap)) * 1e9)};
    // An interrupted nanosleep leaves the remaining time in `step`, so a signal neither shortens
    // nor restarts the nap.
    while (nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
  }
}

int runStartCheck() {
  StartStep step;
  step.check = [] { return checkWiring(true); };
  step.wait = waitRefused;
  step.watched = {configFileName, linux_machine::deviceMapName};
  step.say = linux_machine::logLine;
  // Null when the variable is not set, which runStartStep takes as the default without a notice.
  step.retry = std::getenv(refusedRetryVariable);
  return runStartStep(step);
}

}  // namespace

// Forms are matched by the number of words as well as by the words, so a valid option with an
// extra word is refused rather than half obeyed. `run` changes only on the two paths that set its
// flags.
std::optional<int> answerOptions(int argc, char** argv, RunOptions& run) {
  if (argc <= 1) return std::nullopt;
  const std::vector<std::string_view> given(argv + 1, argv + argc);
  const auto has = [&given](std::string_view option) {
    return std::find(given.begin(), given.end(), option) != given.end();
  };
  const std::string_view option = given[0];
  if (argc == 2 && option == "--unattended") {
    run.unattended = true;
    return std::nullopt;
  }
  if (argc == 2 && option == "--service") {
    run.unattended = run.service = true;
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
  // With exactly two words given, finding both options means they are the whole command line, in
  // either order.
  if (argc == 3 && has("--check") && has("--service")) return runStartCheck();
  if (argc == 2 && option == "--release") return releaseLeftOver();
  if (argc == 5 && option == "--hear" && std::string_view(argv[3]) == "--sent")
    return runHear(argv[2], argv[4]);
  if (argc == 5 && option == "--sent" && std::string_view(argv[3]) == "--hear")
    return runHear(argv[4], argv[2]);
  if (option == "--hear" || option == "--sent") {
    std::fprintf(stderr, "dotward: --hear RECORDING and --sent KEYLOG go together\n%s", usage);
    return 1;
  }
  // The first word that is not an option, or that cannot go with the first.
  constexpr std::string_view known[] = {"--help",       "--version", "--check",
                                        "--unattended", "--service", "--release"};
  const bool first = std::find(std::begin(known), std::end(known), option) != std::end(known);
  // A known first word puts the blame on the second: "--check --help" names --help, while
  // "--bogus" names itself. argv[2] exists because each word in `known` has been answered above
  // when it stands alone; a word added there needs such a case too, or a null pointer would reach
  // the string.
  linux_machine::logLine("unknown argument '" + std::string(first ? argv[2] : argv[1]) + "'");
  std::fputs(usage, stderr);
  return 1;
}

}  // namespace dotward::cli
