#include "hearing/hearing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hearing/synth.h"

namespace dotward::hearing {
namespace {

constexpr double keyStartS = 1000;  // the key log's clock at the keying's start

// A beacon's text keyed over and over from key log time keyStartS.
std::vector<KeyEvent> beacon(const std::string& text, double wpm, double seconds) {
  std::vector<KeyEvent> keys;
  double t = keyStartS, end = 0;
  while (t < keyStartS + seconds) {
    auto k = keyText(text, wpm, t, &end);
    keys.insert(keys.end(), k.begin(), k.end());
    t = end;
  }
  return keys;
}

struct Heard {
  std::vector<WindowVerdict> windows;
  int heard = 0;
  int alarms(Alarm a) const {
    int n = 0;
    for (const auto& w : windows) n += w.alarm == a;
    return n;
  }
};

// Renders `on air` keying, lets the hearing judge it against `sent` keying. Live the delay
// is searched up to 2 s (not the default 10 s: the tests' time).
Heard hear(const SynthSettings& air, const std::vector<KeyEvent>& onAir,
           const std::vector<KeyEvent>& sent, double seconds, bool live,
           HearingSettings settings = {.maxDelayS = 2}) {
  auto h = startHearing(settings, air.sampleRate,
                        live ? std::optional<double>(air.startS) : std::nullopt);
  hearKeys(*h, sent);
  Synth synth = makeSynth(air, onAir);
  Heard run;
  const auto total = static_cast<std::size_t>(seconds * air.sampleRate);
  for (std::size_t done = 0; done < total; done += 1000) {
    for (auto& v : hearAudio(*h, renderNext(synth, 1000))) run.windows.push_back(v);
  }
  for (auto& v : finishHearing(*h)) run.windows.push_back(v);
  for (const auto& w : run.windows) run.heard += w.heard;
  return run;
}

SynthSettings air(double snrDb, double pitchHz = 713.3, double delayS = 0.3127) {
  SynthSettings s;
  s.snrDb = snrDb;
  s.pitchHz = pitchHz;
  s.startS = keyStartS + 2;
  s.delayS = delayS;
  s.seed = 11;
  return s;
}

TEST(Hearing, HearsTheKeyingDownToWeakSignals) {
  struct Case {
    double snrDb, wpm, rate, delayWithinS;  // a weak signal's edges are noisy
  } cases[] = {
      {20, 25, 8000, 0.002}, {-5, 13, 8000, 0.005}, {-13, 13, 8000, 0.015}, {0, 20, 48000, 0.005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snrDb);
    auto keys = beacon("VVV DE DOTWARD PARIS ", c.wpm, 60);
    SynthSettings s = air(c.snrDb);
    s.sampleRate = c.rate;
    Heard run = hear(s, keys, keys, 30, true);
    ASSERT_EQ(run.windows.size(), 3u);
    EXPECT_EQ(run.heard, 3);
    for (const auto& w : run.windows) {
      EXPECT_EQ(w.alarm, Alarm::none);
      EXPECT_NEAR(w.snrDb, c.snrDb, 2.5);
      EXPECT_NEAR(w.wpm, c.wpm, c.wpm * 0.005);
      EXPECT_NEAR(w.pitchHz, 713.3, 1.0);
      EXPECT_NEAR(w.delayS, 0.3127, c.delayWithinS);
      EXPECT_NEAR(w.sentAtS, keyStartS + 2 + w.fromS - 0.3127, c.delayWithinS);
    }
  }
}

TEST(Hearing, AFixedPitchAndDelayAreSearchedNearThemOnly) {
  auto keys = beacon("VVV DE DOTWARD PARIS ", 13, 60);
  HearingSettings settings{.pitchHz = 710, .delayS = 0.3127};
  Heard run = hear(air(-13), keys, keys, 30, true, settings);
  EXPECT_EQ(run.heard, 3);
  for (const auto& w : run.windows) EXPECT_NEAR(w.pitchHz, 713.3, 1.0);
  // A tone far from the pitch set is not heard.
  EXPECT_EQ(hear(air(0, 1200), keys, keys, 20, true, settings).heard, 0);
}

TEST(Hearing, ADelayThatMovesIsFollowed) {
  auto keys = beacon("VVV DE DOTWARD PARIS ", 13, 60);
  SynthSettings first = air(10), then = air(10, 713.3, 1.4);
  auto h = startHearing({.maxDelayS = 2}, 8000, first.startS);
  hearKeys(*h, keys);
  // 20 s through the first chain, then 20 s through one 1.4 s behind.
  Synth a = makeSynth(first, keys), b = makeSynth(then, keys);
  b.sample = 20 * 8000;
  std::vector<WindowVerdict> windows;
  for (auto part : {renderNext(a, 20 * 8000), renderNext(b, 20 * 8000)}) {
    for (auto& v : hearAudio(*h, part)) windows.push_back(v);
  }
  for (auto& v : finishHearing(*h)) windows.push_back(v);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_NEAR(windows[1].delayS, 0.3127, 0.005);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_TRUE(windows[i].heard) << i;
    EXPECT_EQ(windows[i].alarm, Alarm::none) << i;
    EXPECT_NEAR(windows[i].delayS, 1.4, 0.005) << i;
  }
}

TEST(Hearing, NoiseAloneIsNeverHeardAndSaysUnheard) {
  auto keys = beacon("VVV DE DOTWARD PARIS ", 13, 120);
  SynthSettings s = air(-200);  // no carrier to speak of
  Heard run = hear(s, keys, keys, 60, true);
  ASSERT_EQ(run.windows.size(), 6u);
  EXPECT_EQ(run.heard, 0);
  for (std::size_t i = 0; i < run.windows.size(); ++i) {
    EXPECT_EQ(run.windows[i].alarm, i >= 2 ? Alarm::unheard : Alarm::none) << i;
    EXPECT_TRUE(std::isnan(run.windows[i].snrDb));
    EXPECT_EQ(run.windows[i].text, "");
  }
}

TEST(Hearing, AWindowWithoutKeyingIsNotCountedUnheard) {
  // Keyed for 10 s, then a long pause (a beacon's): the pause is neither heard nor unheard.
  auto keys = beacon("PARIS ", 13, 9);
  keys.push_back({keyStartS + 200, true});
  Heard run =
      hear(air(-200), keys, keys, 50, true, HearingSettings{.maxDelayS = 2, .unheardWindows = 2});
  for (const auto& w : run.windows) EXPECT_EQ(w.alarm, Alarm::none) << w.fromS;
  EXPECT_EQ(run.windows[3].keyedS, 0);
}

TEST(Hearing, ACarrierWhileTheKeyIsUpIsFound) {
  auto keys = beacon("VVV DE DOTWARD PARIS ", 13, 60);
  SynthSettings s = air(0);
  s.carrierFromS = 14.2;
  Heard run = hear(s, keys, keys, 30, true);
  ASSERT_EQ(run.windows.size(), 3u);
  EXPECT_TRUE(run.windows[0].heard);
  EXPECT_EQ(run.windows[1].alarm, Alarm::carrier);
  EXPECT_NEAR(run.windows[1].carrierFromS, 14.2, 0.3);
  EXPECT_FALSE(run.windows[1].heard);
  EXPECT_EQ(run.windows[2].alarm, Alarm::carrier);
}

TEST(Hearing, AnotherTextOnTheAirIsWrongNeverHeard) {
  auto sent = beacon("VVV DE DOTWARD PARIS ", 13, 60);
  auto other = beacon("THE QUICK BROWN FOX 73 ", 13, 60);
  for (bool live : {true, false}) {
    Heard run = hear(air(10), other, sent, live ? 60 : 30, live);
    EXPECT_EQ(run.heard, 0);
    EXPECT_EQ(run.alarms(Alarm::wrong), live ? 6 : 3);
  }
}

TEST(Hearing, ARecordingIsMatchedAnywhereInTheKeyLog) {
  // The key log of a whole run; the recording begins 47.3 s into it.
  auto keys = beacon("VVV DE DOTWARD PARIS TEST ", 20, 100);
  SynthSettings s = air(0);
  s.startS = keyStartS + 47.3;
  Heard run = hear(s, keys, keys, 30, false);
  ASSERT_EQ(run.windows.size(), 3u);
  EXPECT_EQ(run.heard, 3);
  for (const auto& w : run.windows) {
    // The text repeats: the match is the recording's place or one a cycle away.
    EXPECT_NEAR(w.sentAtS - w.fromS, run.windows[0].sentAtS - run.windows[0].fromS, 0.005);
    EXPECT_NEAR(w.wpm, 20, 0.1);
  }
}

TEST(Hearing, TheBlindTextReadsAClearSignal) {
  auto keys = beacon("VVV DE DOTWARD PARIS ", 18, 60);
  Heard run = hear(air(10), keys, keys, 40, true);
  std::string text;
  for (const auto& w : run.windows) text += w.text;
  EXPECT_NE(text.find("DE DOTWARD PARIS VVV DE DOTWARD"), std::string::npos) << text;
}

}  // namespace
}  // namespace dotward::hearing
