// The watch for lost devices on this machine's own kinds of loss: a pseudo-terminal hung up
// (its master closed, as a USB serial adapter's tty is when it is pulled), and the keyer's
// waits broken off from another thread while other threads sleep on.
#include "platform/linux/ports/device_watch.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/time/wait_break.h"

namespace dotward::linux_machine {
namespace {

TEST(DeviceWatch, AHungUpTerminalIsToldOnceWithItsTagAndError) {
  int master = -1, slave = -1, healthyMaster = -1, healthySlave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&healthyMaster, &healthySlave, nullptr, nullptr, nullptr), 0);
  std::promise<std::pair<int, int>> told;
  std::atomic<int> calls{0};
  DeviceWatch watch([&](int tag, int error) {
    if (calls++ == 0) told.set_value({tag, error});
  });
  ASSERT_TRUE(watch.add(healthySlave, 1, EIO, false));
  ASSERT_TRUE(watch.add(slave, 2, EIO, false));
  ::close(slave);  // the watch keeps its own copy
  ::close(master);
  auto future = told.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(2, EIO));
  watch.stop();
  EXPECT_EQ(calls.load(), 1);
  ::close(healthySlave);
  ::close(healthyMaster);
}

TEST(WaitBreak, OnlyTheKeyersThreadIsWokenAndSleepsNoMore) {
  keyerWaitsHere();
  const auto in = [](long milliseconds) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    const long long ns = at.tv_nsec + milliseconds * 1'000'000LL;
    at.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return at;
  };
  // Another thread's sleep is not broken off: it sleeps its whole 200 ms.
  std::thread other([&] {
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleepUnlessBroken(CLOCK_MONOTONIC, in(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(200));
  });
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    breakKeyerWaits();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleepUnlessBroken(CLOCK_MONOTONIC, in(60000)));
  EXPECT_FALSE(sleepUnlessBroken(CLOCK_MONOTONIC, in(60000)));  // broken already: at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(keyerWaitsBroken());
  breaker.join();
  other.join();
  keepKeyerWaits();
  EXPECT_TRUE(sleepUnlessBroken(CLOCK_MONOTONIC, in(1)));
}

}  // namespace
}  // namespace dotward::linux_machine
