// Full disks for the file devices' tests. FullDisk puts one in the place of write(2) for
// every file written while keying (fileDeviceWrite), or for the one file `only` when it is
// given: it takes `room` more bytes, a write running past them is cut short there, and
// then every write fails with ENOSPC. TinyDisk
// is a real one: a 64 KiB tmpfs mounted on a fresh folder, which only root may mount.
// StalledDisk takes nothing from the writer threads until it is thawed.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/os/file_device.h"
#include "platform/linux/os/line_writer.h"
#include "support/folder.h"

namespace dotward::test {

struct FullDisk {
  static inline long room = 0;
  static inline struct stat only {};  // st_ino 0: every file
  static ssize_t write(int fd, const void* bytes, size_t count) {
    struct stat st {};
    if (only.st_ino != 0 &&
        (::fstat(fd, &st) != 0 || st.st_ino != only.st_ino || st.st_dev != only.st_dev))
      return ::write(fd, bytes, count);
    if (room <= 0) {
      errno = ENOSPC;
      return -1;
    }
    const size_t taken = std::min(count, static_cast<size_t>(room));
    room -= static_cast<long>(taken);
    return ::write(fd, bytes, taken);
  }
  explicit FullDisk(long bytes, const std::string& file = "") {
    room = bytes;
    only = {};
    if (!file.empty()) ::stat(file.c_str(), &only);
    linux_machine::fileDeviceWrite = write;
  }
  ~FullDisk() {
    linux_machine::fileDeviceWrite = ::write;
    only = {};
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
};

// A disk that takes nothing from the writer threads until it is thawed (every other
// thread writes at once): what a frozen file system, or an SD card in its writeback, does.
struct StalledDisk {
  static inline std::mutex lock;
  static inline std::condition_variable thawed;
  static inline bool frozen = false;
  static inline std::thread::id tester;
  static inline int waiting = 0;  // writes held
  static ssize_t write(int fd, const void* bytes, size_t count) {
    if (std::this_thread::get_id() != tester) {
      std::unique_lock<std::mutex> held(lock);
      ++waiting;
      thawed.notify_all();
      thawed.wait(held, [] { return !frozen; });
      --waiting;
    }
    return ::write(fd, bytes, count);
  }
  StalledDisk() {
    frozen = true;
    tester = std::this_thread::get_id();
    linux_machine::fileDeviceWrite = write;
  }
  // Until a writer is held in its write.
  void untilHeld() {
    std::unique_lock<std::mutex> held(lock);
    thawed.wait(held, [] { return waiting > 0; });
  }
  void thaw() {
    std::lock_guard<std::mutex> held(lock);
    frozen = false;
    thawed.notify_all();
  }
  ~StalledDisk() {
    thaw();
    linux_machine::flushQueuedLines();
    linux_machine::fileDeviceWrite = ::write;
  }
};

struct TinyDisk {
  Folder folder;
  bool mounted = false;
  std::string why;  // why it could not be mounted
  TinyDisk() {
    mounted = ::mount("dotward-test", folder.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=64k") == 0;
    if (!mounted) why = std::string("no 64 KiB tmpfs to fill: mount: ") + std::strerror(errno);
  }
  ~TinyDisk() {
    if (mounted) ::umount2(folder.path.c_str(), MNT_DETACH);
  }
  std::string file(const std::string& name) const { return folder.file(name); }
};

}  // namespace dotward::test
