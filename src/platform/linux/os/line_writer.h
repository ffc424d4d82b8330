// The lines of the files written while keying (key logs, the keying log, their PTT lines)
// are written by a thread of each file's own, never by the keying: a line is formatted with
// the time of its key change and handed over through a bounded queue, so a disk that is
// busy (a writer beside it, its writeback, an SD card) delays no key edge, and a file on a
// stalled disk holds back no other file. A queue that fills (the disk stalled for minutes)
// turns lines away, told once; the newest line turned away is kept and written as soon as
// there is room, so the file always ends at the state the key last had. Lines are written
// whole (appendWholeLine), in the order queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace dotward::linux_machine {

// The longest line the queue carries (a key log line is under 64 bytes).
inline constexpr size_t queuedLineMax = 72;
// Lines a file's queue holds: at 20 lines a second (100 WPM with a PTT line) more than
// three minutes of a disk that takes nothing.
inline constexpr size_t lineQueueSize = 4096;

// One file and its writer thread. Set `fd` (open) before the first line; closeQueuedFile
// before the descriptor is closed or the record destroyed.
struct QueuedFile {
  int fd = -1;
  // The errno of the first line the file failed to take (ENOSPC), until the owner takes it.
  std::atomic<int> error{0};
  // Lines the full queue turned away; `full` is told of the first, from the thread that
  // queued it.
  std::atomic<long long> dropped{0};
  std::function<void()> full;

  // The writer's: slots [done, claimed) are being written, [claimed, head) wait; a slot is
  // free again once `done` has passed it. A signal handler claims the rest at once.
  struct Slot {
    size_t length;
    char text[queuedLineMax];
  };
  Slot slots[lineQueueSize];
  std::atomic<uint64_t> head{0}, claimed{0}, done{0};
  std::mutex lock;
  std::condition_variable wake, written;
  std::thread writer;
  bool running = false, stopping = false, direct = false;
  bool heldBack = false;  // the newest line turned away, under the lock
  Slot held{};
};

// Queues `line` (at most queuedLineMax bytes) for `file`; starts its writer the first time.
// False when the queue was full (the line is held back as the file's newest, or replaces
// the one held). Never waits for the disk, unless no thread could be started (a limit on
// processes): then each line is written at once.
bool queueLine(QueuedFile& file, std::string_view line);

// Waits until every line queued so far, for every file, has been written (or has failed),
// the ones held back included.
void flushQueuedLines();

// Flushes the file's lines, stops its writer and forgets it; its descriptor is the
// caller's to close.
void closeQueuedFile(QueuedFile& file);

// For a signal handler's shutdown, async-signal-safe: a line that must follow everything
// queued (a release) is kept here, up to 64 of them, and written by flushFromSignal.
void queueLineFromSignal(int fd, std::string_view line) noexcept;
// Writes now, from the calling thread and in order, every line queued and not yet taken by
// a writer (after waiting up to a second for the one it is writing), then the lines
// queueLineFromSignal kept. The keys are up before this is called: the disk may be slow.
// Async-signal-safe.
void flushFromSignal() noexcept;

}  // namespace dotward::linux_machine
