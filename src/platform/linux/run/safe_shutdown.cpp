#include "platform/linux/run/safe_shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/linux/os/line_writer.h"

namespace dotward::linux_machine {

namespace {

// A signal handler can only find its parts through globals.
std::atomic<PortRouter*> shutdownRouter{nullptr};
std::atomic<SpeakerTone*> shutdownTone{nullptr};
std::atomic<void (*)()> terminalRestore{nullptr};
std::atomic<GuardianLink*> shutdownGuardian{nullptr};
std::atomic<bool> shuttingDown{false};

const int handledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV,
                              SIGBUS,  SIGFPE, SIGILL, SIGABRT};

void onSignal(int signal) {
  if (!shuttingDown.exchange(true)) {
    if (PortRouter* router = shutdownRouter.load()) router->releaseFromSignal();
    if (SpeakerTone* tone = shutdownTone.load()) tone->stopFromSignal();
    if (auto restore = terminalRestore.load()) restore();
    // The disk last, once nothing is keyed: the logs' queued lines, then their releases.
    flushFromSignal();
    if (GuardianLink* guardian = shutdownGuardian.load()) guardianCleanEnd(*guardian);
  }
  // Only now back to the default action: with SA_RESETHAND the kernel resets it as the
  // signal is taken, and a second signal arriving before this handler runs (as timeout(1)
  // sends one to the process and one to its group) would end the process unkeyed. The
  // signal stays blocked until we return, and then ends the process as it would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : handledSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void installSafeShutdown(PortRouter& router, SpeakerTone& tone) {
  shutdownRouter = &router;
  shutdownTone = &tone;
  shuttingDown = false;
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = handledSet();  // one shutdown at a time
  for (int s : handledSignals) sigaction(s, &action, nullptr);
}

void setShutdownGuardian(GuardianLink* guardian) { shutdownGuardian = guardian; }

void releaseNow() {
  if (PortRouter* router = shutdownRouter.load()) router->releaseFromSignal();
  if (SpeakerTone* tone = shutdownTone.load()) tone->stopFromSignal();
  flushFromSignal();
}

void endKeyingNow(int status) {
  if (!shuttingDown.exchange(true)) {
    if (PortRouter* router = shutdownRouter.load()) router->stopKeying();
    if (SpeakerTone* tone = shutdownTone.load()) tone->stopFromSignal();
    if (auto restore = terminalRestore.load()) restore();
    _exit(status);
  }
  // Another way out is under way (a signal, the ordinary end): it ends the process.
  for (;;) pause();
}

void setTerminalRestoreHook(void (*restore)()) { terminalRestore = restore; }

void shutDown() {
  sigset_t set = handledSet(), previous;
  sigprocmask(SIG_BLOCK, &set, &previous);
  if (!shuttingDown.exchange(true)) {
    if (PortRouter* router = shutdownRouter.exchange(nullptr)) router->releaseAll();
    if (SpeakerTone* tone = shutdownTone.exchange(nullptr)) tone->stopAll();
    if (GuardianLink* guardian = shutdownGuardian.exchange(nullptr)) guardianEnd(*guardian);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int s : handledSignals) sigaction(s, &action, nullptr);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace dotward::linux_machine
