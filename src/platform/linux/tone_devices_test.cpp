#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "core/error.h"
#include "platform/linux/tone_device.h"
#include "support/tone_check.h"

namespace dotward::linux_machine {
namespace {

using test::findShiftedTimeline;
using test::toneMismatch;

struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/dotward-toneXXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Virtual monotonic time: sleeping moves it on at once.
struct FakePacing : Pacing {
  double t = 1000;
  std::vector<double> sleeps;
  double now() override { return t; }
  void sleepUntil(double until) override {
    sleeps.push_back(until);
    if (until > t) t = until;
  }
};

std::vector<int16_t> readWav(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  rate = info.samplerate;
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  sf_read_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

double periodsToSeconds(uint64_t p) { return p * 2048.0 / 1193180.0; }

TEST(WavTone, RecordsTheTimelineInRealTimeAndIsValidAfterEveryTone) {
  Folder folder;
  std::string path = folder.file("beacon.wav");
  FakePacing pacing;
  auto tone = makeWavTone(path, pacing);
  tone->play(1491, 33);  // starts at once, period 0
  tone->play(36, 33);    // waits for the first to end
  EXPECT_DOUBLE_EQ(pacing.t, 1000 + periodsToSeconds(33));
  tone->play(1491, 99);
  pacing.t += 1.0;  // the keying pauses; the file shows the pause as silence
  tone->play(1193, 66);
  uint64_t gapStart = static_cast<uint64_t>(std::floor((pacing.t - 1000) * 1193180 / 2048));
  std::vector<TimedTone> timeline = {
      {0, 1491, 33}, {33, 36, 33}, {66, 1491, 99}, {gapStart, 1193, 66}};

  // Cut off here, the file is already a valid recording of what has been heard.
  int rate = 0;
  auto partial = readWav(path, rate);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(partial.size(), test::expectedEdge(gapStart, 16000));
  EXPECT_EQ(toneMismatch(partial, timeline, 16000), "");

  tone->waitIdle();
  EXPECT_DOUBLE_EQ(pacing.t, 1000 + periodsToSeconds(gapStart + 66));
  tone.reset();
  auto samples = readWav(path, rate);
  EXPECT_EQ(samples.size(), test::expectedEdge(gapStart + 66, 16000));
  EXPECT_EQ(toneMismatch(samples, timeline, 16000), "");
}

TEST(WavTone, StopCutsTheToneAtThePresent) {
  Folder folder;
  std::string path = folder.file("cut.wav");
  FakePacing pacing;
  auto tone = makeWavTone(path, pacing);
  tone->play(1491, 330);
  pacing.t += periodsToSeconds(100);
  tone->stopAll();
  tone->play(1491, 33);  // starts now, not after the cut tone's end
  EXPECT_DOUBLE_EQ(pacing.t, 1000 + periodsToSeconds(100));
  tone->waitIdle();
  tone.reset();
  int rate = 0;
  auto samples = readWav(path, rate);
  EXPECT_EQ(samples.size(), test::expectedEdge(133, 16000));
  // The cut tone is the timeline's first 100 periods of it, without its fall.
  auto head =
      std::vector<int16_t>(samples.begin(), samples.begin() + test::expectedEdge(90, 16000));
  EXPECT_EQ(toneMismatch(head, {{0, 1491, 330}}, 16000), "");
  // The new tone sounds from the cut on.
  long energy = 0;
  for (size_t i = test::expectedEdge(100, 16000); i < samples.size(); ++i)
    energy += std::labs(samples[i]);
  EXPECT_GT(energy / static_cast<long>(samples.size() - test::expectedEdge(100, 16000)), 4000);
}

TEST(WavTone, AFileThatCannotBeCreatedIsUnavailable) {
  try {
    makeWavTone("/nonexistent/folder/beacon.wav");
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message, "Device unavailable");
  }
}

TEST(AlsaTone, PlaysTheTimelineGaplesslyThroughTheFilePcm) {
  Folder folder;
  std::string raw = folder.file("out.raw");
  // The render thread fills the PCM's buffer at once when the stream starts: the first
  // tone outlasts that, and from then on each tone gives the test its own length to hand
  // over the next one.
  std::vector<TimedTone> timeline = {{0, 1491, 600}, {600, 36, 33},   {633, 1491, 99},
                                     {732, 36, 33},  {765, 2386, 33}, {798, 36, 33}};
  {
    auto tone = makeAlsaTone("file:FILE=" + raw + ",FORMAT=raw");
    for (const TimedTone& t : timeline) tone->play(t.divisor, t.periods);
    // The file PCM writes what has passed through its own buffer: a silence after the
    // timeline pushes all of it out.
    tone->play(36, 400);
    tone->waitIdle();
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  ASSERT_GT(samples.size(), test::expectedEdge(831, 48000));
  auto shift = findShiftedTimeline(samples, timeline, 48000);
  EXPECT_TRUE(shift.has_value()) << "no shift of the timeline matches the stream";
}

TEST(ToneDevices, SpeakersThisMachineLacksAreUnavailable) {
  std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"alsa", [] { makeAlsaTone("hw:7,0"); }},
      {"pcspkr", [] { makePcSpeakerTone("/nonexistent/event0")->play(1491, 33); }},
      {"pcspkr not evdev", [] { makePcSpeakerTone("/dev/null")->play(1491, 33); }},
  };
  for (auto& [what, action] : cases) {
    try {
      action();
      ADD_FAILURE() << what << " opened";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.message, "Device unavailable") << what;
    }
  }
  EXPECT_FALSE(pcSpeakerPresent("/nonexistent/event0"));
}

TEST(ToneDevices, WiredOutputsOpenOnTheFirstToneAndRecordBeside) {
  Folder folder;
  SpeakerWiring missing{SpeakerKind::wav, "/nonexistent/folder/x.wav", ""};
  auto lazy = makeSpeaker(missing);  // nothing opened yet
  lazy->stopAll();
  try {
    lazy->play(1491, 33);
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message, "Device unavailable");
  }
  SpeakerWiring recorded{SpeakerKind::silent, "", folder.file("rec.wav")};
  {
    auto tone = makeSpeaker(recorded);
    tone->play(1491, 3);
    tone->waitIdle();
  }
  int rate = 0;
  auto samples = readWav(folder.file("rec.wav"), rate);
  EXPECT_GE(samples.size(), test::expectedEdge(3, 16000));
}

}  // namespace
}  // namespace dotward::linux_machine
