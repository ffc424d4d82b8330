#include "platform/linux/capture/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/timer.h"
#include "support/fake_pacing.h"
#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

using test::Folder;

// Repeated bytes (a long dash's rewrites) are no change; a full ring drops what comes
// after, in order, without waiting.
TEST(KeyRing, KeepsEachChangeOnceInOrderAndNeverWaits) {
  KeyRing ring;
  ring.put(1.0, true);
  ring.put(1.1, true);
  ring.put(1.2, false);
  ring.put(1.3, false);
  ring.put(1.4, true);
  std::vector<KeyChange> got;
  ring.take(got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].atS, 1.0);
  EXPECT_EQ(got[1].atS, 1.2);
  EXPECT_FALSE(got[1].down);
  EXPECT_EQ(got[2].atS, 1.4);
  got.clear();
  for (int i = 0; i < 5000; ++i) ring.put(2 + i * 0.01, i % 2 == 1);
  ring.take(got);
  EXPECT_EQ(got.size(), 4096u);
  EXPECT_EQ(ring.dropped(), 5000u - 4096u);
  EXPECT_EQ(got.front().atS, 2.0);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i].down, got[i - 1].down);
}

// The reader on another thread sees every change the writer made, in order.
TEST(KeyRing, AReaderOnAnotherThreadSeesEveryChange) {
  KeyRing ring;
  constexpr int changes = 100000;
  std::atomic<int> seen{0};
  std::vector<KeyChange> got;
  std::thread reader([&] {
    while (seen < changes) {
      ring.take(got);
      seen = static_cast<int>(got.size());
    }
  });
  for (int i = 0; i < changes; ++i) {
    while (i - seen > 3000) std::this_thread::yield();  // a reader that keeps up
    ring.put(i, i % 2 == 0);
  }
  reader.join();
  EXPECT_EQ(ring.dropped(), 0u);
  ASSERT_EQ(got.size(), static_cast<size_t>(changes));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].atS, static_cast<double>(i));
}

// The speaker's audible tones are key-down where the timeline places them as heard, its
// timed silences key-up; a stop cuts the tone sounding.
TEST(HeardTones, EachAudibleToneIsKeyDownWhereItIsHeard) {
  test::FakePacing pacing;
  KeyRing ring;
  auto speaker = withHeardTones(makeSilentSpeaker(pacing), ring, pacing);
  const double t0 = pacing.now(), p = timer::periodSeconds;
  const uint16_t tone = 1193180 / 700, silence = 1193180 / 32767;
  ASSERT_FALSE(speaker->play(tone, 10));
  ASSERT_FALSE(speaker->play(silence, 5));
  ASSERT_FALSE(speaker->play(tone, 20));
  std::vector<KeyChange> got;
  ring.take(got);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NEAR(got[0].atS, t0, 1e-9);
  EXPECT_TRUE(got[0].down);
  EXPECT_NEAR(got[1].atS, t0 + 10 * p, 1e-9);
  EXPECT_NEAR(got[2].atS, t0 + 15 * p, 1e-9);
  EXPECT_NEAR(got[3].atS, t0 + 35 * p, 1e-9);
  EXPECT_FALSE(got[3].down);
}

// The table gets its header once, then whole rows; the metrics are replaced whole, with
// nothing left beside; a link in their place or on their path is refused.
TEST(VerdictFiles, TheTableGrowsByRowsAndTheMetricsAreReplacedWhole) {
  Folder folder;
  auto files = makeVerdictFiles(folder.file("heard.csv"), folder.file("heard.prom"));
  EXPECT_FALSE(files->appendRow("h\n", "1\n"));
  EXPECT_FALSE(files->appendRow("h\n", "2\n"));
  EXPECT_EQ(folder.read("heard.csv"), "h\n1\n2\n");
  EXPECT_FALSE(files->replaceMetrics("a 1\n"));
  EXPECT_FALSE(files->replaceMetrics("a 2\n"));
  EXPECT_EQ(folder.read("heard.prom"), "a 2\n");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"heard.csv", "heard.prom"}));
  // A table that is there already keeps its header.
  auto again = makeVerdictFiles(folder.file("heard.csv"), "");
  EXPECT_FALSE(again->appendRow("h\n", "3\n"));
  EXPECT_EQ(folder.read("heard.csv"), "h\n1\n2\n3\n");
  EXPECT_FALSE(again->replaceMetrics("x"));  // none named: nothing written

  folder.write("elsewhere", "kept");
  ASSERT_EQ(::symlink("elsewhere", folder.file("link.csv").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", folder.file("via").c_str()), 0);
  auto linked = makeVerdictFiles(folder.file("link.csv"), folder.file("via/heard.prom"));
  EXPECT_TRUE(linked->appendRow("h\n", "1\n"));
  EXPECT_TRUE(linked->replaceMetrics("a 1\n"));
  EXPECT_EQ(folder.read("elsewhere"), "kept");
  EXPECT_TRUE(folder.names("real").empty());
}

void writeWav(const std::string& path, int rate, int channels, const std::vector<float>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size()) / channels);
  sf_close(f);
}

// A recording's first channel at its own rate; text, nothing, a cut-off file: named with why.
TEST(Recording, TheFirstChannelAtItsRateAndAClearReasonOtherwise) {
  Folder folder;
  writeWav(folder.file("two.wav"), 11025, 2, {0.5f, -0.25f, 0.25f, -0.25f, -0.5f, -0.25f});
  Recording r;
  ASSERT_EQ(readRecording(folder.file("two.wav"), r), "");
  EXPECT_EQ(r.rate, 11025);
  ASSERT_EQ(r.samples.size(), 3u);
  EXPECT_NEAR(r.samples[0], 0.5, 1e-3);
  EXPECT_NEAR(r.samples[2], -0.5, 1e-3);

  writeWav(folder.file("long.wav"), 8000, 1, std::vector<float>(8000, 0.1f));
  const std::string whole = folder.read("long.wav");
  folder.write("cut.wav", whole.substr(0, whole.size() / 2));
  folder.write("text.wav", "RIFF? no, a text\n");
  folder.write("empty.wav", "");
  writeWav(folder.file("none.wav"), 8000, 1, {});
  const std::pair<std::string, std::string> cases[] = {
      {"cut.wav", ": cut off: 16000 bytes of samples announced, 7978 there"},
      {"text.wav", ": not a recording libsndfile reads"},
      {"empty.wav", ": not a recording libsndfile reads"},
      {"none.wav", ": a recording with no samples"},
      {"missing.wav", ": No such file or directory"},
  };
  for (const auto& [name, why] : cases) {
    const std::string problem = readRecording(folder.file(name), r);
    EXPECT_EQ(problem.rfind(folder.file(name) + why, 0), 0u) << problem;
    EXPECT_TRUE(r.samples.empty());
  }
}

// A FIFO with no writer is quiet, a writer's samples come with their time, its close is
// lost once, and the next writer is heard again.
TEST(FifoCapture, QuietWithoutAWriterLostWhenItClosesAndBackWithTheNext) {
  Folder folder;
  const std::string path = folder.file("air.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  test::FakePacing pacing;
  auto input = makeFifoCapture(path, 8000, pacing);
  AudioBlock block;
  std::string problem;
  EXPECT_EQ(input->read(block, problem), AudioRead::quiet);
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const int16_t samples[4] = {16384, -16384, 0, 32767};
  ASSERT_EQ(::write(writer, samples, sizeof samples), static_cast<ssize_t>(sizeof samples));
  AudioRead read = AudioRead::quiet;
  for (int i = 0; i < 20 && read == AudioRead::quiet; ++i) read = input->read(block, problem);
  ASSERT_EQ(read, AudioRead::audio);
  ASSERT_EQ(block.samples.size(), 4u);
  EXPECT_EQ(block.samples[0], 0.5f);
  EXPECT_EQ(block.samples[1], -0.5f);
  EXPECT_NEAR(block.startS, pacing.t - 4 / 8000.0, 1e-9);
  ::close(writer);
  EXPECT_EQ(input->read(block, problem), AudioRead::lost);
  EXPECT_EQ(problem, "fifo " + path + ": the writer closed it");
  // Quiet until it is opened again, a second on: then a writer finds a reader there.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(input->read(block, problem), AudioRead::quiet);
  const int next = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(next, 0);
  ASSERT_EQ(::write(next, samples, sizeof samples), static_cast<ssize_t>(sizeof samples));
  read = AudioRead::quiet;
  for (int i = 0; i < 30 && read == AudioRead::quiet; ++i) read = input->read(block, problem);
  EXPECT_EQ(read, AudioRead::audio);
  ::close(next);
}

}  // namespace
}  // namespace dotward::linux_machine
