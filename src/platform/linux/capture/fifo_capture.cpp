// Samples from a FIFO that a demodulator writes (rtl_fm -M usb -s 8000 - > PATH): signed
// 16-bit little-endian mono. Opened without blocking, so that a missing writer never holds
// the listener, and waited on with poll for a tenth of a second at a time: a writer that
// stalls is quiet, one that closes (the read gives 0) is lost, and the FIFO is opened again
// for the next writer. A block is taken as just heard: its last sample at the read.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/capture/capture.h"

namespace dotward::linux_machine {

namespace {

struct FifoCapture : AudioInput {
  std::string path;
  unsigned samplesPerSecond;
  Pacing& pacing;
  int fd = -1;
  bool hadWriter = false;  // this opening has had a writer: a read of 0 is its close
  double nextOpen = 0;
  std::string carry;  // an odd byte left from the last read

  FifoCapture(std::string p, unsigned r, Pacing& pc)
      : path(std::move(p)), samplesPerSecond(r), pacing(pc) {}
  ~FifoCapture() override {
    if (fd >= 0) ::close(fd);
  }

  double rate() override { return samplesPerSecond; }

  AudioRead quiet(AudioBlock& block) {
    block.startS = pacing.now();
    return AudioRead::quiet;
  }

  AudioRead lose(AudioBlock& block, std::string& problem, const std::string& why) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    hadWriter = false;
    carry.clear();
    nextOpen = pacing.now() + 1;
    problem = "fifo " + path + ": " + why;
    block.startS = pacing.now();
    return AudioRead::lost;
  }

  AudioRead read(AudioBlock& block, std::string& problem) override {
    block.samples.clear();
    if (fd < 0) {
      if (pacing.now() < nextOpen) {
        pacing.sleepUntil(std::min(nextOpen, pacing.now() + 0.1));
        return quiet(block);
      }
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return lose(block, problem, std::strerror(errno));
      struct stat st {};
      if (::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode))
        return lose(block, problem, "not a FIFO (mkfifo makes one)");
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return lose(block, problem, std::strerror(errno));
    if (ready <= 0) return quiet(block);
    char bytes[8192];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return quiet(block);
    if (n < 0) return lose(block, problem, std::strerror(errno));
    if (n == 0) {
      // No writer: the one there was closed it (or none came, and poll said so at once).
      const bool closed = hadWriter;
      if (closed) return lose(block, problem, "the writer closed it");
      ::close(fd);
      fd = -1;
      nextOpen = pacing.now() + 0.1;
      return quiet(block);
    }
    hadWriter = true;
    carry.append(bytes, static_cast<size_t>(n));
    const size_t count = carry.size() / 2;
    block.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const auto low = static_cast<uint8_t>(carry[2 * i]);
      const auto high = static_cast<uint8_t>(carry[2 * i + 1]);
      block.samples[i] = static_cast<int16_t>(low | high << 8) / 32768.0f;
    }
    carry.erase(0, 2 * count);
    block.startS = pacing.now() - static_cast<double>(count) / samplesPerSecond;
    return count > 0 ? AudioRead::audio : quiet(block);
  }
};

}  // namespace

std::unique_ptr<AudioInput> makeFifoCapture(const std::string& path, unsigned rate,
                                            Pacing& pacing) {
  return std::make_unique<FifoCapture>(path, rate, pacing);
}

}  // namespace dotward::linux_machine
