// A test that would wait forever (a read that never returns, a child that never ends)
// fails instead: SIGALRM ends the test binary after 20 seconds unless the guard is gone.
#pragma once

#include <unistd.h>

namespace dotward::test {

struct HangGuard {
  HangGuard() { ::alarm(20); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace dotward::test
