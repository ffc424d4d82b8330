#include "listening/listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dotward::listening {
namespace {

struct Recorded : Supervisor {
  std::vector<std::string> lines;
  void ready() override { lines.push_back("READY"); }
  void status(std::string_view text) override { lines.emplace_back(text); }
};

// The beacon's part and the verdict's share one line, whichever comes first; each keeps
// its place when the other changes.
TEST(HeardStatus, TheVerdictFollowsTheBeaconsOwnPart) {
  Recorded inner;
  HeardStatus status(inner);
  status.heard("not heard");
  status.status("cycle 1: the identifier");
  status.heard("heard 14 dB 0.31 s behind");
  status.status("cycle 2: the identifier");
  status.ready();
  const std::vector<std::string> want = {"not heard", "cycle 1: the identifier; not heard",
                                         "cycle 1: the identifier; heard 14 dB 0.31 s behind",
                                         "cycle 2: the identifier; heard 14 dB 0.31 s behind",
                                         "READY"};
  EXPECT_EQ(inner.lines, want);
}

}  // namespace
}  // namespace dotward::listening
