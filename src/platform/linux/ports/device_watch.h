// The loss of a device the run keys through (a USB adapter unplugged, a chip's driver
// unbound, a serial port hung up), seen as it happens: a thread of its own polls each
// device's descriptor for a hang-up or an error, which the kernel reports without being
// asked (POLLHUP, POLLERR) and wakes a poll for.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dotward::linux_machine {

class DeviceWatch {
 public:
  // `lost(tag, error)` is called once, from the watch's thread, for the first descriptor
  // found hung up or in error; `error` is the one it was added with. The watch then ends.
  explicit DeviceWatch(std::function<void(int tag, int error)> lost);
  // Stops the thread.
  ~DeviceWatch();

  // Watches a duplicate of `fd` from now on (the caller may close its own). With
  // `lookAgain` the descriptor is also looked at every lookAgainSeconds, for a device whose
  // driver does not wake a poll at its loss (a GPIO line's request before Linux 6.7). False
  // when it cannot be watched (no descriptor to spare).
  bool add(int fd, int tag, int error, bool lookAgain);
  // Stops the thread and closes the duplicates; nothing is told after it returns.
  void stop();

  static constexpr double lookAgainSeconds = 0.02;

 private:
  struct Watched {
    int fd, tag, error;
    bool lookAgain;
  };
  void run();

  std::function<void(int, int)> lost;
  std::mutex guard;
  std::vector<Watched> watched;
  int wakeFd = -1;
  bool stopping = false;
  std::thread thread;
};

}  // namespace dotward::linux_machine
