// Each file's writer thread and its queue: a ring of fixed slots, filled under the file's
// lock by whoever queues (the keying, the PTT line's timer) and taken one at a time by the
// thread, which claims a slot before it writes it; a signal handler claims the rest at
// once, so no line is written twice or out of order. Nothing here allocates once a writer
// runs.
//
// Uses write (through appendWholeLine), nanosleep, pthread_sigmask and pthread_setschedparam.
#include "platform/linux/os/line_writer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/linux/os/file_device.h"

namespace dotward::linux_machine {

namespace {

// The files with a writer, for a signal handler to find.
std::atomic<QueuedFile*> files[16];

// What a signal handler keeps for after the queues.
struct SignalLine {
  int fd;
  size_t length;
  char text[queuedLineMax];
};
SignalLine signalLines[64];
std::atomic<int> signalCount{0};

// `done` only moves on: the writer and a signal handler may both end a stretch.
void advanceDone(QueuedFile& f, uint64_t to) {
  uint64_t now = f.done.load();
  while (now < to && !f.done.compare_exchange_weak(now, to)) {
  }
}

size_t room(const QueuedFile& f) {
  return lineQueueSize - static_cast<size_t>(f.head.load() - f.done.load());
}

void fill(QueuedFile::Slot& slot, std::string_view line) {
  slot.length = std::min(line.size(), queuedLineMax);
  std::memcpy(slot.text, line.data(), slot.length);
}

// Under the lock, with room.
void put(QueuedFile& f, std::string_view line) {
  const uint64_t at = f.head.load();
  fill(f.slots[at % lineQueueSize], line);
  f.head.store(at + 1);
}

void putHeldBack(QueuedFile& f) {
  if (f.heldBack && room(f) > 0) {
    put(f, {f.held.text, f.held.length});
    f.heldBack = false;
  }
}

void noteError(QueuedFile& f, int error) {
  int none = 0;
  if (error != 0) f.error.compare_exchange_strong(none, error);
}

void run(QueuedFile& f) {
  // Below the keying, whose real-time priority it would otherwise share: a write that
  // keeps its processor busy in the kernel must not hold a key edge back.
  const sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  for (;;) {
    {
      std::unique_lock<std::mutex> held(f.lock);
      f.wake.wait(held, [&f] { return f.stopping || f.claimed < f.head || f.heldBack; });
      if (f.claimed >= f.head) {
        if (!f.heldBack) return;  // stopping, with nothing left
        putHeldBack(f);
        continue;
      }
    }
    uint64_t at = f.claimed.load();
    // A signal handler may have taken the rest meanwhile.
    if (at >= f.head.load() || !f.claimed.compare_exchange_strong(at, at + 1)) continue;
    const QueuedFile::Slot& slot = f.slots[at % lineQueueSize];
    noteError(f, appendWholeLine(f.fd, {slot.text, slot.length}));
    advanceDone(f, at + 1);
    { std::lock_guard<std::mutex> held(f.lock); }
    f.written.notify_all();
  }
}

// Under the lock.
void startWriter(QueuedFile& f) {
  f.running = true;
  // The keyer's signals are for the main thread, whose handler releases the ports.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    f.writer = std::thread(run, std::ref(f));
  } catch (const std::system_error&) {
    f.direct = true;  // no thread to be had (a limit on processes)
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (auto& slot : files) {
    QueuedFile* none = nullptr;
    if (slot.compare_exchange_strong(none, &f)) break;
  }
}

void flush(QueuedFile& f) {
  std::unique_lock<std::mutex> held(f.lock);
  for (;;) {
    putHeldBack(f);
    const uint64_t until = f.head.load();
    f.wake.notify_one();
    f.written.wait(held, [&f, until] { return f.done >= until || !f.writer.joinable(); });
    if (!f.heldBack) return;
  }
}

}  // namespace

bool queueLine(QueuedFile& file, std::string_view line) {
  bool queued = true;
  {
    std::lock_guard<std::mutex> held(file.lock);
    if (!file.running) startWriter(file);
    if (file.direct) {
      noteError(file, appendWholeLine(file.fd, line.substr(0, queuedLineMax)));
      return true;
    }
    // A line held back goes first, so that the lines stay in their order.
    if (file.heldBack && room(file) >= 2) putHeldBack(file);
    if (!file.heldBack && room(file) > 0) {
      put(file, line);
    } else {
      fill(file.held, line);
      file.heldBack = true;
      queued = false;
    }
  }
  file.wake.notify_one();
  if (!queued && ++file.dropped == 1 && file.full) file.full();
  return queued;
}

void flushQueuedLines() {
  for (auto& slot : files)
    if (QueuedFile* f = slot.load()) flush(*f);
}

void closeQueuedFile(QueuedFile& file) {
  if (!file.running) return;
  flush(file);
  {
    std::lock_guard<std::mutex> held(file.lock);
    file.stopping = true;
  }
  file.wake.notify_one();
  if (file.writer.joinable()) file.writer.join();
  for (auto& slot : files) {
    QueuedFile* self = &file;
    slot.compare_exchange_strong(self, nullptr);
  }
  file.running = file.stopping = file.direct = false;
}

void queueLineFromSignal(int fd, std::string_view line) noexcept {
  const int at = signalCount.fetch_add(1);
  if (at >= static_cast<int>(std::size(signalLines))) return;
  SignalLine& kept = signalLines[at];
  kept.fd = fd;
  kept.length = std::min(line.size(), queuedLineMax);
  std::memcpy(kept.text, line.data(), kept.length);
}

void flushFromSignal() noexcept {
  for (auto& entry : files) {
    QueuedFile* f = entry.load();
    if (f == nullptr) continue;
    uint64_t from = f->claimed.load(), until = f->head.load();
    while (!f->claimed.compare_exchange_weak(from, until)) until = f->head.load();
    // The slot the writer is writing goes first; a disk that holds it longer than a second
    // gets the rest after it anyway.
    for (int waited = 0; f->done.load() < from && waited < 1000; ++waited) {
      const timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    for (uint64_t at = from; at < until; ++at) {
      const QueuedFile::Slot& slot = f->slots[at % lineQueueSize];
      appendWholeLine(f->fd, {slot.text, slot.length});
    }
    advanceDone(*f, until);
  }
  const int kept = std::min(signalCount.exchange(0), static_cast<int>(std::size(signalLines)));
  for (int i = 0; i < kept; ++i)
    appendWholeLine(signalLines[i].fd, {signalLines[i].text, signalLines[i].length});
}

}  // namespace dotward::linux_machine
