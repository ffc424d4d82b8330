#include <gtest/gtest.h>

#include "support/scenario.h"

namespace dotward::test {
namespace {

TEST(Spine, DrawsTheMainScreenAndEchoesTheIdentifier) {
  Scenario s(defaultConfig(" TEST"));
  s.run(8);  // calibration takes the first second
  auto rows = s.rows();
  EXPECT_EQ(rows[0], "DOTWARD");
  EXPECT_NE(s.screenText().find(" TEST TEST"), std::string::npos) << s.screenText();
}

}  // namespace
}  // namespace dotward::test
