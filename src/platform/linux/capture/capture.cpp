// The input [monitor] names.
#include "platform/linux/capture/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dotward::linux_machine {

namespace {
// A receiver's audio needs no more: CW sits below 1.5 kHz.
constexpr unsigned captureRate = 8000;
}  // namespace

// Only the FIFO takes its rate from the wiring, as raw samples carry none; a recording brings its
// own.
std::unique_ptr<AudioInput> makeCapture(const MonitorWiring& wiring, Pacing& pacing) {
  switch (wiring.kind) {
    case CaptureKind::alsa:
      // At 8000 samples a second the capture's period of a twentieth comes to 400 samples.
      return makeAlsaCapture(wiring.device, captureRate, pacing);
    case CaptureKind::fifo:
      return makeFifoCapture(wiring.device, wiring.rate, pacing);
    case CaptureKind::wav:
      break;
  }
  return makeFilePlayback(wiring.device, pacing);
}

std::string captureProblem(const MonitorWiring& wiring) {
  switch (wiring.kind) {
    case CaptureKind::alsa:
      return alsaCaptureProblem(wiring.device);
    case CaptureKind::fifo: {
      struct stat st {};
      // The type is checked before the open, since a plain file would open just as well.
      if (::stat(wiring.device.c_str(), &st) != 0)
        return "fifo " + wiring.device + ": " + std::strerror(errno);
      if (!S_ISFIFO(st.st_mode)) return "fifo " + wiring.device + ": not a FIFO (mkfifo makes one)";
      // Without O_NONBLOCK this open would wait until a writer came; with it a FIFO that has none
      // opens at once.
      const int fd = ::open(wiring.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return "fifo " + wiring.device + ": " + std::strerror(errno);
      ::close(fd);
      return "";
    }
    case CaptureKind::wav:
      break;
  }
  const std::string problem = filePlaybackProblem(wiring.device);
  // The prefix goes only before a real problem, because an empty string means the input can be
  // opened.
  return problem.empty() ? "" : "wav " + problem;
}

}  // namespace dotward::linux_machine
