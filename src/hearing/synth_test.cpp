#include "hearing/synth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dotward::hearing {
namespace {

double meanSquare(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return sum / static_cast<double>(v.size());
}

// The ratio is the carrier's power over the noise's in 500 Hz of the rate's half.
TEST(Synth, TheRatioIsCarrierOverNoiseIn500Hz) {
  for (double rate : {8000.0, 48000.0}) {
    for (double snrDb : {-15.0, 0.0, 10.0}) {
      SynthSettings s;
      s.sampleRate = rate;
      s.snrDb = snrDb;
      s.pitchHz = 700;
      // The same seed gives the same noise: keyed less unkeyed is the carrier alone.
      auto keyed = render(s, std::vector<KeyEvent>{{-1, true}}, 10);
      auto unkeyed = render(s, {}, 10);
      std::vector<float> carrierOnly(keyed.size());
      for (std::size_t n = 0; n < keyed.size(); ++n) carrierOnly[n] = keyed[n] - unkeyed[n];
      double carrier = meanSquare(carrierOnly);
      double noise = meanSquare(unkeyed);
      EXPECT_NEAR(10 * std::log10(carrier / (noise * 1000 / rate)), snrDb, 0.3) << rate;
    }
  }
}

TEST(Synth, KeysTextAtItsSpeedAndDrifts) {
  double end = 0;
  auto paris = keyText("PARIS ", 12, 5, &end);
  EXPECT_NEAR(end - 5, 50 * 0.1, 1e-9);  // PARIS is 50 dots with its word gap
  ASSERT_EQ(paris.size(), 28u);          // 14 elements
  EXPECT_EQ(paris[0].atS, 5);
  EXPECT_NEAR(paris[1].atS - paris[0].atS, 0.1, 1e-9);  // P: a dot first
  EXPECT_NEAR(paris[3].atS - paris[2].atS, 0.3, 1e-9);  // then a dash
  auto drifted = withDrift(keyText("PARIS PARIS PARIS PARIS PARIS ", 12, 0), 0.02, 10);
  double shortest = 1, longest = 0;
  for (std::size_t i = 0; i + 1 < drifted.size(); ++i) {
    ASSERT_LT(drifted[i].atS, drifted[i + 1].atS);
    if (drifted[i].down && drifted[i + 1].atS - drifted[i].atS < 0.2) {
      shortest = std::min(shortest, drifted[i + 1].atS - drifted[i].atS);
      longest = std::max(longest, drifted[i + 1].atS - drifted[i].atS);
    }
  }
  EXPECT_NEAR(shortest, 0.098, 0.001);
  EXPECT_NEAR(longest, 0.102, 0.001);
}

TEST(Synth, EdgesAreRaisedCosinesCentredOnTheChange) {
  SynthSettings s;
  s.sampleRate = 8000;
  s.pitchHz = 1000;
  std::vector<KeyEvent> keys{{0.1, true}, {0.2, false}};
  auto audio = render(s, keys, 0.3);
  // 1000 Hz at 8000 Hz: every eighth sample is a crest, the envelope itself.
  auto envelope = [&](double t) { return std::abs(audio[static_cast<std::size_t>(t * 8000)]); };
  EXPECT_EQ(envelope(0.097), 0);
  EXPECT_NEAR(envelope(0.1), 0.25, 1e-3);  // half way up at the change
  EXPECT_NEAR(envelope(0.101), 0.25 * (1 + std::sin(std::numbers::pi * 0.2)), 1e-3);
  EXPECT_NEAR(envelope(0.15), 0.5, 1e-3);
  EXPECT_NEAR(envelope(0.2), 0.25, 1e-3);
  EXPECT_EQ(envelope(0.203), 0);
}

}  // namespace
}  // namespace dotward::hearing
