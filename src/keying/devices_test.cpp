#include "keying/devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_keyer.h"

namespace dotward {
namespace {

using test::errorOf;

using Bench = test::SimKeyer;

TEST(PlayTone, ConvertsChecksAndHandsOverOneTone) {
  constexpr int none = -1;
  struct Case {
    float frequency, duration;
    std::string error;
    int divisor = none, periods = none;  // the tone handed over, none for no tone
  };
  const std::string ill = "Illegal function call", overflow = "Overflow";
  const Case cases[] = {
      {800, 21.8f / 13, "", 1491, 55},  // a dot at 13 WPM: n = 37
      {32767, 1, "", 36, 33},           // one tick of silence: 33 periods
      {37, 1, "", 32248, 33},
      {36.6f, 1, "", 32248, 33},   // rounds to 37
      {37.5f, 1, "", 31399, 33},   // a half rounds to the even 38
      {0, 1, "", 18, 33},          // 0 sounds as 65535 Hz
      {800, 0.75f, "", 1491, 24},  // n = 16.5 rounds to 16
      {800, 0.25f, "", 1491, 9},   // n = 5.5 rounds to 6
      {800, 1985, "", 1491, 65505},
      {800, 2000, "", 1491, 65535},   // n + n/2 = 66000 is held to the longest tone
      {800, 65535, "", 1491, 65535},  // n itself held to 65535
      {800, 0.02f, ""},               // n = 0: nothing at all
      {36, 1, ill},
      {36.5f, 1, ill},  // rounds to 36
      {-1, 1, ill},
      {-32768.5f, 1, ill},  // rounds to -32768
      {32767.5f, 1, overflow},
      {-32769, 1, overflow},
      {800, -1, ill},
      {800, -0.001f, ill},
      {800, 65535.5f, ill},  // rounds to 65536
      {800, 2147483520.0f, ill},
      {800, 2147483648.0f, overflow},
      {800, -3e9f, overflow},  // converted before its sign is checked
      {20, 0.02f, ill},        // checked even though nothing would sound
      {1e6f, -1, overflow},    // the conversions come before the checks
      {20, 3e9f, overflow},
  };
  for (const auto& c : cases) {
    Bench b;
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.duration << " ticks");
    EXPECT_EQ(errorOf([&] { playTone(b.keyer, c.frequency, c.duration); }), c.error);
    if (c.divisor == none) {
      EXPECT_TRUE(b.sim.tone.timeline.empty());
    } else {
      ASSERT_EQ(b.sim.tone.timeline.size(), 1u);
      EXPECT_EQ(b.sim.tone.timeline[0].divisor, c.divisor);
      EXPECT_EQ(b.sim.tone.timeline[0].periods, c.periods);
    }
    EXPECT_TRUE(b.sim.tone.stops.empty());
  }
}

// What --check says of a sidetone is what a dot of it raises, for every frequency.
TEST(PlayTone, TheFrequencyRefusalIsWhatADotRaises) {
  for (float frequency : {800.0f, 0.0f, 37.0f, 36.6f, 36.5f, 36.0f, -1.0f, 32767.0f, 32767.5f,
                          32768.0f, 1e9f, -32768.5f, -32769.0f, NAN}) {
    Bench b;
    SCOPED_TRACE(frequency);
    EXPECT_EQ(toneFrequencyRefusal(frequency),
              errorOf([&] { playTone(b.keyer, frequency, 21.8f / 13); }));
  }
}

TEST(PlayTone, ZeroDurationStopsAtOnceWithoutWaiting) {
  for (float frequency : {800.0f, 0.0f, 32767.0f}) {
    Bench b;
    playTone(b.keyer, 800, 10);
    playTone(b.keyer, 800, 10);  // waits for the first, returns as the second begins
    const double secondStart = b.sim.tone.timeline[1].start;
    EXPECT_EQ(b.sim.world.now, secondStart);
    playTone(b.keyer, frequency, 0);
    ASSERT_EQ(b.sim.tone.stops.size(), 1u);
    EXPECT_EQ(b.sim.tone.stops[0], secondStart);
    EXPECT_EQ(b.sim.tone.timeline[1].end, secondStart);  // cut as it began
    EXPECT_EQ(b.sim.tone.timeline.size(), 2u);
  }
  Bench b;
  EXPECT_EQ(errorOf([&] { playTone(b.keyer, 20, 0); }), "Illegal function call");
  EXPECT_TRUE(b.sim.tone.stops.empty());
}

TEST(PlayTone, TonesFollowEachOtherWithoutAGap) {
  Bench b;
  playTone(b.keyer, 800, 1);
  playTone(b.keyer, 32767, 2);
  playTone(b.keyer, 800, 0.02f);  // sounds nothing and does not wait
  playTone(b.keyer, 800, 3);
  const auto& t = b.sim.tone.timeline;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].start, 0);
  EXPECT_EQ(t[1].start, t[0].end);
  EXPECT_EQ(t[2].start, t[1].end);
  EXPECT_EQ(b.sim.world.now, t[2].start);
}

TEST(WritePort, RoundsTheAddressAndWritesTheLowByte) {
  struct Case {
    float address;
    int16_t value;
    int port = -1, byte = -1;  // -1: "Overflow", nothing written
  };
  const Case cases[] = {
      {764, 1, 764, 1},
      {764.5f, 2, 764, 2},  // a half to the even neighbour
      {765.5f, 2, 766, 2},
      {0, 258, 0, 2},
      {65535, -1, 65535, 255},
      {-1, 0x7FFF, 65535, 255},
      {-32768, -32768, 32768, 0},
      {-32768.5f, 1, 32768, 1},  // rounds to -32768
      {-32769, 1},
      {65535.5f, 1},  // rounds to 65536
      {65536, 1},
      {-1e9f, 1},
  };
  for (const auto& c : cases) {
    Bench b;
    SCOPED_TRACE(testing::Message() << "address " << c.address);
    const std::string error = errorOf([&] { writePort(b.keyer, c.address, c.value); });
    if (c.port < 0) {
      EXPECT_EQ(error, "Overflow");
      EXPECT_TRUE(b.sim.port.writes.empty());
    } else {
      EXPECT_EQ(error, "");
      ASSERT_EQ(b.sim.port.writes.size(), 1u);
      EXPECT_EQ(b.sim.port.writes[0].port, c.port);
      EXPECT_EQ(b.sim.port.writes[0].byte, c.byte);
    }
  }
}

TEST(ElapsedSince, CountsOnAcrossMidnight) {
  EXPECT_EQ(elapsedSince(100, 101.5f), 1.5f);
  EXPECT_EQ(elapsedSince(100, 100), 0);
  EXPECT_NEAR(elapsedSince(86399.5f, 0.5f), 1, 0.01);
}

}  // namespace
}  // namespace dotward
