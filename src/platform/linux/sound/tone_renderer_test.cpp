#include "platform/linux/sound/tone_renderer.h"

#include <gtest/gtest.h>

#include "support/tone_check.h"

namespace dotward::linux_machine {
namespace {

using test::expectedEdge;
using test::toneMismatch;

// 800 Hz, a timed silence, a tone joined directly by another of 1000 Hz, a gap, tones
// above the audible band and above half the sample rate, and a short tone.
const std::vector<TimedTone> timeline = {
    {0, 1491, 33}, {33, 36, 33}, {66, 1491, 99}, {165, 1193, 50}, {300, 50, 40},
    {340, 65, 40}, {380, 0, 20}, {400, 2386, 1}, {401, 18, 10},   {411, 1491, 33},
};

std::vector<int16_t> renderAll(ToneRenderer& renderer, const std::vector<TimedTone>& tones,
                               uint64_t total, size_t chunk) {
  for (const TimedTone& t : tones) renderer.add(t);
  std::vector<int16_t> out(total);
  for (uint64_t at = 0; at < total; at += chunk)
    renderer.render(out.data() + at, static_cast<size_t>(std::min<uint64_t>(chunk, total - at)));
  return out;
}

TEST(ToneRenderer, EveryPeriodStartsAtTheSampleNearestItsTime) {
  // 33 periods (one tick) are 2718.85 samples at 48 kHz and 906.28 at 16 kHz; a day's
  // worth of periods is still placed to the nearest sample.
  ToneRenderer at48(48000), at16(16000);
  EXPECT_EQ(at48.sampleOf(33), 2719u);
  EXPECT_EQ(at16.sampleOf(33), 906u);
  for (uint64_t p : {1ull, 7ull, 65535ull, 50337682ull, 50337682ull * 3650})
    EXPECT_EQ(at48.sampleOf(p), expectedEdge(p, 48000)) << p;
  for (uint64_t s : {0ull, 1ull, 82ull, 83ull, 2719ull, 2720ull}) {
    uint64_t p = at48.periodAtOrAfter(s);
    EXPECT_GE(at48.sampleOf(p), s);
    EXPECT_TRUE(p == 0 || at48.sampleOf(p - 1) < s) << s;
  }
}

TEST(ToneRenderer, RendersTheTimelineSampleBySample) {
  for (uint32_t rate : {48000u, 16000u}) {
    for (size_t chunk : {1u, 1200u, 100000u}) {
      ToneRenderer renderer(rate);
      uint64_t total = expectedEdge(460, rate);
      auto samples = renderAll(renderer, timeline, total, chunk);
      EXPECT_EQ(toneMismatch(samples, timeline, rate), "") << rate << " Hz, chunk " << chunk;
      EXPECT_EQ(renderer.endPeriod(), 444u);
    }
  }
}

TEST(ToneRenderer, TheCheckCatchesASoundOneSampleLateOrEarly) {
  ToneRenderer renderer(48000);
  auto samples = renderAll(renderer, timeline, expectedEdge(460, 48000), 4096);
  auto late = samples;
  late.insert(late.begin(), int16_t{0});
  late.pop_back();
  auto early = samples;
  early.erase(early.begin());
  early.push_back(0);
  EXPECT_NE(toneMismatch(late, timeline, 48000), "");
  EXPECT_NE(toneMismatch(early, timeline, 48000), "");
}

TEST(ToneRenderer, SilenceIsExactlyZeroAndStopCutsTheToneSounding) {
  ToneRenderer renderer(48000);
  renderer.add({0, 36, 100});    // 33144 Hz: the inaudible tone
  renderer.add({100, 18, 100});  // 66 kHz
  std::vector<int16_t> out(expectedEdge(200, 48000), 1);
  renderer.render(out.data(), out.size());
  for (int16_t s : out) ASSERT_EQ(s, 0);

  ToneRenderer cut(48000);
  cut.add({0, 1491, 1000});
  cut.add({1000, 1491, 1000});
  std::vector<int16_t> first(4800), rest(4800);
  cut.render(first.data(), first.size());
  cut.stop();
  EXPECT_EQ(cut.endPeriod(), cut.periodAtOrAfter(4800));
  cut.render(rest.data(), rest.size());
  for (int16_t s : rest) ASSERT_EQ(s, 0);
  // What follows a stop starts no earlier than what has been rendered.
  cut.add({0, 1491, 33});
  EXPECT_EQ(cut.endPeriod(), cut.periodAtOrAfter(9600) + 33);
}

}  // namespace
}  // namespace dotward::linux_machine
