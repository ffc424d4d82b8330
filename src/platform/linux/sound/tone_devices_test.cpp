#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>

#include "platform/linux/sound/tone_device.h"
#include "platform/timer.h"
#include "support/fake_pacing.h"
#include "support/folder.h"
#include "support/full_disk.h"
#include "support/tone_check.h"

namespace dotward::linux_machine {
namespace {

using test::findShiftedTimeline;
using test::toneMismatch;

using test::FakePacing;
using test::Folder;

// A tone output that must open; the test stops at once when it does not.
template <class Make>
std::unique_ptr<SpeakerTone> opened(Make make) {
  Fault fault;
  auto tone = make(fault);
  EXPECT_TRUE(tone) << fault.subject << ": " << fault.osText;
  return tone;
}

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

double periodsToSeconds(uint64_t p) { return static_cast<double>(p) * timer::periodSeconds; }

TEST(WavTone, RecordsTheTimelineInRealTimeAndIsValidAfterEveryTone) {
  Folder folder;
  std::string path = folder.file("beacon.wav");
  FakePacing pacing;
  auto tone = opened([&](Fault& f) { return makeWavTone(path, pacing, f); });
  ASSERT_TRUE(tone);
  tone->play(1491, 33);  // starts at once, period 0
  tone->play(36, 33);    // waits for the first to end
  EXPECT_DOUBLE_EQ(pacing.t, 1000 + periodsToSeconds(33));
  tone->play(1491, 99);
  pacing.t += 1.0;  // the keying pauses; the file shows the pause as silence
  tone->play(1193, 66);
  uint64_t gapStart =
      static_cast<uint64_t>(std::floor((pacing.t - 1000) * timer::periodsPerSecond));
  std::vector<TimedTone> timeline = {
      {0, 1491, 33}, {33, 36, 33}, {66, 1491, 99}, {gapStart, 1193, 66}};

  // Cut off here (once the recording's thread has written what it was handed), the file
  // is already a valid recording of what has been heard.
  flushRecordings();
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

// The recording's thread writes the samples: a disk that takes nothing holds no tone back,
// and once it takes samples again the file has every one of them.
TEST(WavTone, AStalledDiskHoldsNoToneBack) {
  Folder folder;
  std::string path = folder.file("beacon.wav");
  FakePacing pacing;
  auto tone = opened([&](Fault& f) { return makeWavTone(path, pacing, f); });
  ASSERT_TRUE(tone);
  std::vector<TimedTone> timeline;
  {
    test::StalledDisk disk;
    for (uint64_t i = 0; i < 40; ++i) {
      EXPECT_FALSE(tone->play(i % 2 ? 32767 : 1491, 66));
      timeline.push_back({66 * i, static_cast<uint16_t>(i % 2 ? 32767 : 1491), 66});
      if (i == 1) disk.untilHeld();
    }
    EXPECT_DOUBLE_EQ(pacing.t, 1000 + periodsToSeconds(39 * 66));
    disk.thaw();
    flushRecordings();
  }
  tone->waitIdle();
  tone.reset();
  int rate = 0;
  const auto samples = readWav(path, rate);
  EXPECT_EQ(samples.size(), test::expectedEdge(40 * 66, 16000));
  EXPECT_EQ(toneMismatch(samples, timeline, 16000), "");
}

TEST(WavTone, StopCutsTheToneAtThePresent) {
  Folder folder;
  std::string path = folder.file("cut.wav");
  FakePacing pacing;
  auto tone = opened([&](Fault& f) { return makeWavTone(path, pacing, f); });
  ASSERT_TRUE(tone);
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
  FakePacing pacing;
  Fault fault;
  EXPECT_FALSE(makeWavTone("/nonexistent/folder/beacon.wav", pacing, fault));
  EXPECT_EQ(fault.kind, FaultKind::deviceUnavailable);
  EXPECT_EQ(fault.subject, "wav /nonexistent/folder/beacon.wav");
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
    auto tone = opened([&](Fault& f) {
      return makeAlsaTone("file:FILE=" + raw + ",FORMAT=raw", monotonicPacing(), f);
    });
    ASSERT_TRUE(tone);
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

// The real clock, with a gate the render thread passes after every sleep: closed, it
// holds the thread before its next write, so that the device's readings stand still
// while a test compares times taken a moment apart.
struct GatedPacing : Pacing {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  bool held = false;
  double now() override { return monotonicPacing().now(); }
  void sleepUntil(double t) override {
    monotonicPacing().sleepUntil(t);
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    held = false;
  }
  void close() {
    std::unique_lock lock(mutex);
    open = false;
    changed.wait(lock, [&] { return held; });
  }
  void reopen() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(AlsaTone, AToneAfterSilenceIsPlacedWhereItWasAskedToBeHeard) {
  Folder folder;
  GatedPacing pacing;
  auto tone = opened([&](Fault& f) {
    return makeAlsaTone("file:FILE=" + folder.file("out.raw") + ",FORMAT=raw", pacing, f);
  });
  ASSERT_TRUE(tone);
  // A tone heard to its end first: the stops below cut a timeline that has run, at a
  // render position between two periods.
  ASSERT_FALSE(tone->play(1491, 1));
  tone->waitIdle();
  pacing.close();
  struct Reopen {
    GatedPacing& pacing;
    ~Reopen() { pacing.reopen(); }
  } reopen{pacing};
  const double latency = tone->latency();
  // Within half a timer period: the tone begins at the period nearest the time asked.
  constexpr double near = 0.0012;
  for (double asked : {0.25, 0.2}) {
    SCOPED_TRACE(asked);
    const double now = pacing.now();
    tone->firstHeardIn(asked);
    EXPECT_NEAR(tone->nextStart(), now + asked, near);
    tone->stopAll();  // clears the ask
    EXPECT_NEAR(tone->nextStart(), pacing.now() + latency, near);
  }
  // The tone handed takes the ask and clears it: the next one follows it.
  const double now = pacing.now();
  tone->firstHeardIn(0.25);
  ASSERT_FALSE(tone->play(1491, 10));
  EXPECT_NEAR(tone->nextStart(), now + 0.25 + 10 * timer::periodSeconds, near);
}

TEST(ToneDevices, SpeakersThisMachineLacksAreUnavailable) {
  FakePacing pacing;
  Fault alsa;
  EXPECT_FALSE(makeAlsaTone("hw:7,0", pacing, alsa));
  EXPECT_EQ(alsa.kind, FaultKind::deviceUnavailable);
  EXPECT_EQ(alsa.subject, "alsa hw:7,0");
  for (const char* device : {"/nonexistent/event0", "/dev/null"}) {
    Fault fault = makePcSpeakerTone(device, pacing)->play(1491, 33);
    EXPECT_EQ(fault.kind, FaultKind::deviceUnavailable) << device;
    EXPECT_EQ(fault.subject, std::string("pcspkr ") + device);
  }
  EXPECT_FALSE(pcSpeakerPresent("/nonexistent/event0"));
}

TEST(ToneDevices, WiredOutputsOpenOnTheFirstToneAndRecordBeside) {
  Folder folder;
  SpeakerWiring missing{SpeakerKind::wav, "/nonexistent/folder/x.wav", ""};
  FakePacing pacing;
  auto lazy = makeSpeaker(missing, pacing);  // nothing opened yet
  lazy->stopAll();
  EXPECT_EQ(lazy->play(1491, 33).kind, FaultKind::deviceUnavailable);
  SpeakerWiring recorded{SpeakerKind::silent, "", folder.file("rec.wav")};
  {
    auto tone = makeSpeaker(recorded, pacing);
    tone->play(1491, 3);
    tone->waitIdle();
  }
  int rate = 0;
  auto samples = readWav(folder.file("rec.wav"), rate);
  EXPECT_GE(samples.size(), test::expectedEdge(3, 16000));
}

}  // namespace
}  // namespace dotward::linux_machine

namespace dotward::linux_machine {
namespace {

// The WAV header's format tag: 1 for plain PCM, 65534 for the extensible format.
int formatTag(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[22] = {};
  in.read(header, sizeof header);
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVEfmt ", 8) != 0) return -1;
  return static_cast<unsigned char>(header[20]) | static_cast<unsigned char>(header[21]) << 8;
}

TEST(WavTone, IsPlainPcmAndGoesOnInTheNextFileWhenOneIsFull) {
  Folder folder;
  const std::string path = folder.file("beacon.wav");
  constexpr size_t perFile = 1000;
  FakePacing pacing;
  auto tone = opened([&](Fault& f) { return makeWavTone(path, pacing, f, perFile); });
  ASSERT_TRUE(tone);
  EXPECT_EQ(formatTag(path), 1);
  tone->play(1491, 60);
  pacing.t += 0.2;
  tone->play(1193, 30);
  const uint64_t gapStart =
      static_cast<uint64_t>(std::floor((pacing.t - 1000) * timer::periodsPerSecond));
  tone->waitIdle();
  tone.reset();
  const size_t total = test::expectedEdge(gapStart + 30, 16000);
  ASSERT_GT(total, 3 * perFile);
  // The files, read one after another, are the whole recording; all but the last are full.
  std::vector<int16_t> all;
  const int files = static_cast<int>((total + perFile - 1) / perFile);
  for (int n = 1; n <= files; ++n) {
    const std::string name = n == 1 ? path : continuationName(path, n);
    SCOPED_TRACE(name);
    EXPECT_EQ(formatTag(name), 1);
    int rate = 0;
    auto part = readWav(name, rate);
    EXPECT_EQ(rate, 16000);
    EXPECT_EQ(part.size(), n < files ? perFile : total - (files - 1) * perFile);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_FALSE(std::ifstream(continuationName(path, files + 1)).good());
  EXPECT_EQ(toneMismatch(all, {{0, 1491, 60}, {gapStart, 1193, 30}}, 16000), "");
}

// A restarted beacon records on at the end of what the run before left, in the file that
// run was writing; a file of another kind is refused and left as it was.
TEST(WavTone, ARestartRecordsOnAndAnotherKindOfFileIsLeftAlone) {
  Folder folder;
  const std::string path = folder.file("beacon.wav");
  size_t perFile = 1u << 30;
  auto record = [&](uint16_t divisor) {
    FakePacing pacing;
    auto tone = opened([&](Fault& f) { return makeWavTone(path, pacing, f, perFile); });
    ASSERT_TRUE(tone);
    tone->play(divisor, 4);
    tone->waitIdle();
  };
  record(1491);
  int rate = 0;
  const auto first = readWav(path, rate);
  ASSERT_GT(first.size(), 100u);
  // The second run fills the file and goes on in the next one.
  perFile = first.size() + first.size() / 2;
  record(1193);
  const auto full = readWav(path, rate);
  const auto rest = readWav(continuationName(path, 2), rate);
  ASSERT_EQ(full.size(), perFile);
  ASSERT_EQ(rest.size(), 2 * first.size() - perFile);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), full.begin()));
  std::vector<int16_t> second(full.begin() + static_cast<long>(first.size()), full.end());
  second.insert(second.end(), rest.begin(), rest.end());
  EXPECT_EQ(toneMismatch(second, {{0, 1193, 4}}, 16000), "");

  const std::string notes = folder.file("notes.wav");
  std::ofstream(notes) << "not a recording";
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const std::string other = folder.file("other.wav");
  sf_close(sf_open(other.c_str(), SFM_WRITE, &info));
  for (const std::string& name : {notes, other}) {
    SCOPED_TRACE(name);
    std::ifstream before(name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(before), {}};
    FakePacing pacing;
    Fault fault;
    EXPECT_FALSE(makeWavTone(name, pacing, fault));
    EXPECT_EQ(fault.subject, "wav " + name);
    EXPECT_NE(fault.osText.find("move it away"), std::string::npos) << fault.osText;
    std::ifstream after(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), bytes);
  }
}

// The bytes of a file; "" when there is none.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A full disk is named as such, and the file it cut short is still a valid recording of
// whole samples, its header telling their number: on a disk that really fills, and with
// the room running out part way through a sample.
TEST(WavTone, AFullDiskIsNamedAndLeavesAValidFileOfWholeSamples) {
  test::TinyDisk tiny;
  Folder folder;
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "a 64 KiB tmpfs" : "room for 44 + 2 x 5000 + 1 bytes");
    if (real && !tiny.mounted) {
      std::cout << "skipped on a real disk: " << tiny.why << "\n";
      continue;
    }
    const std::string path = real ? tiny.file("beacon.wav") : folder.file("beacon.wav");
    std::optional<test::FullDisk> disk;
    if (!real) disk.emplace(44 + 2 * 5000 + 1);
    FakePacing pacing;
    auto tone = opened([&](Fault& f) { return makeWavTone(path, pacing, f); });
    ASSERT_TRUE(tone);
    Fault fault;
    for (int i = 0; i < 100 && !fault; ++i) fault = tone->play(i % 2 ? 1491 : 32767, 600);
    EXPECT_EQ(fault.kind, FaultKind::deviceUnavailable);
    EXPECT_EQ(fault.subject, "wav " + path);
    EXPECT_EQ(fault.osError, ENOSPC);
    EXPECT_EQ(fault.osText, "No space left on device");
    tone.reset();
    disk.reset();
    int rate = 0;
    const auto samples = readWav(path, rate);
    EXPECT_GT(samples.size(), 4000u);
    EXPECT_EQ(fileBytes(path).size(), 44 + 2 * samples.size());
  }
}

TEST(Speaker, ARecordingThatFailsStopsWithOneNoticeAndKeyingGoesOn) {
  Folder folder;
  std::vector<std::string> notices;
  auto note = [&](const std::string& text) { notices.push_back(text); };
  FakePacing pacing;
  struct Case {
    std::string record;
    long room;  // bytes the disk takes, -1 for all
    std::string notice;
  };
  const Case cases[] = {
      {folder.file("full.wav"), 44 + 2 * 3000,
       "recording to " + folder.file("full.wav") +
           " stopped: No space left on device; keying goes on without it"},
      {"/nonexistent/rec.wav", -1,
       "recording to /nonexistent/rec.wav stopped: No such file or directory; keying goes on "
       "without it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    notices.clear();
    std::optional<test::FullDisk> disk;
    if (c.room >= 0) disk.emplace(c.room);
    auto tone = makeSpeaker({SpeakerKind::silent, "", c.record}, pacing, nullptr, note);
    const double start = pacing.t;
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(tone->play(1491, 600)) << "tone " << i;
    tone->waitIdle();
    // The silent speaker kept the whole timeline.
    EXPECT_NEAR(pacing.t - start, 20 * 600 * timer::periodSeconds, 1e-6);
    EXPECT_EQ(notices, std::vector<std::string>{c.notice});
  }
  // The output itself failing stays the keying's fault.
  test::FullDisk disk(0);
  auto wav = makeSpeaker({SpeakerKind::wav, folder.file("main.wav"), ""}, pacing, nullptr, note);
  notices.clear();
  Fault fault;
  // A write the disk refused is the fault of the next tone.
  for (int i = 0; i < 3 && !fault; ++i) {
    fault = wav->play(1491, 600);
    flushRecordings();
  }
  EXPECT_EQ(fault.osText, "No space left on device");
  EXPECT_TRUE(notices.empty());
}

TEST(WavTone, ContinuationNamesKeepTheExtensionAndTheFolder) {
  EXPECT_EQ(continuationName("beacon.wav", 2), "beacon-2.wav");
  EXPECT_EQ(continuationName("/var/lib/dotward/rec.d/beacon", 3),
            "/var/lib/dotward/rec.d/beacon-3");
  EXPECT_EQ(continuationName(".wav", 2), ".wav-2");
  EXPECT_EQ(continuationName("a.b.wav", 12), "a.b-12.wav");
}

TEST(Speaker, SaysWhatStandsBehindIt) {
  Folder folder;
  FakePacing pacing;
  struct Case {
    SpeakerWiring wiring;
    std::string chosen;
  };
  const Case cases[] = {
      {{SpeakerKind::silent, "", ""}, "silent"},
      {{SpeakerKind::alsa, "", ""}, "alsa default"},
      {{SpeakerKind::alsa, "hw:1", ""}, "alsa hw:1"},
      {{SpeakerKind::pcspkr, "", ""}, "pcspkr"},
      {{SpeakerKind::wav, "b.wav", ""}, "wav b.wav"},
      {{SpeakerKind::silent, "", folder.file("r.wav")},
       "silent and recorded to " + folder.file("r.wav")},
  };
  for (const Case& c : cases) {
    std::string chosen;
    makeSpeaker(c.wiring, pacing, &chosen);
    EXPECT_EQ(chosen, c.chosen);
  }
  // Whatever `auto` finds on this machine, it says which.
  std::string chosen;
  makeSpeaker(SpeakerWiring{}, pacing, &chosen);
  EXPECT_TRUE(chosen == "alsa default" || chosen == "pcspkr" || chosen == noSpeakerFound) << chosen;
}

}  // namespace
}  // namespace dotward::linux_machine
