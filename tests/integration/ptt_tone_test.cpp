// The PTT line around whole cycles keyed by the system's own code on the Linux devices, on
// virtual time: a port's key log, or the speaker's WAV recording measured in the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/keyer.h"
#include "keying/element_keying.h"
#include "keying/timing.h"
#include "morse/morse_table.h"
#include "platform/linux/ports/port_router.h"
#include "platform/linux/sound/tone_device.h"
#include "platform/linux/time/paced_loop.h"
#include "platform/sim/sim_machine.h"
#include "support/fake_pacing.h"
#include "support/folder.h"
#include "transmit/cycle.h"
#include "transmit/slot_wait.h"

namespace dotward::linux_machine {
namespace {

using test::FakePacing;
using test::Folder;

// Virtual time on which the PTT line's timer does its work on time: whatever falls due
// before a sleep ends is done at its moment.
struct PttPacing : FakePacing {
  PortRouter* router = nullptr;
  void sleepUntil(double until) override {
    if (router != nullptr)
      for (double due; (due = router->pttDueAt()) >= 0 && due <= until;) {
        if (due > t) t = due;
        router->dropPttIfDue();
      }
    FakePacing::sleepUntil(until);
  }
};

struct TickClock : SteppedClock {
  Pacing& pacing;
  explicit TickClock(Pacing& p) : pacing(p) {}
  float timeOfDay() override { return timer::timeOfDayReading(pacing.now()); }
  float readWithNextStep(double& toStep) override {
    const double t = pacing.now();
    toStep = (std::floor(t / timer::tickSeconds) + 1) * timer::tickSeconds - t;
    return timer::timeOfDayReading(t);
  }
};

// The wall clock of time slots on the same virtual time, in the slices the real one
// sleeps.
struct VirtualWall : SlotClock {
  Pacing& pacing;
  explicit VirtualWall(Pacing& p) : pacing(p) {}
  int64_t utcNanoseconds() override { return std::llround(pacing.now() * 1e9); }
  ClockSync sync() override { return {true, 0.001}; }
  Fault sleepUntil(int64_t utc) override {
    pacing.sleepUntil(std::min(static_cast<double>(utc) * 1e-9, pacing.now() + 0.05));
    return {};
  }
  void notice(const std::string&) override {}
};

struct Interval {
  double from, to;
};

// The times of "<seconds> <what> 1" up to the next "<seconds> <what> 0|2".
std::vector<Interval> logged(const std::string& path, const std::string& what) {
  std::vector<Interval> out;
  std::ifstream in(path);
  double t;
  std::string name;
  int value;
  bool on = false;
  while (in >> t >> name >> value) {
    if (name != what) continue;
    if (value == 1 && !on) out.push_back({t, t});
    if (value != 1 && on) out.back().to = t;
    on = value == 1;
  }
  return out;
}

// The tones of a 16 kHz mono WAV file recorded from `origin` on, as sounding intervals.
std::vector<Interval> tonesIn(const std::string& path, double origin) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Interval> out;
  const size_t samples = bytes.size() < 44 ? 0 : (bytes.size() - 44) / 2;
  long lastSound = -1000;
  for (size_t i = 0; i < samples; ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    if (v == 0) continue;
    const double at = origin + static_cast<double>(i) / wavSampleRate;
    // Zero crossings and the ramps' first samples are no gap: 2 ms of zeros are.
    if (static_cast<long>(i) - lastSound > 32) out.push_back({at, at});
    out.back().to = at + 1.0 / wavSampleRate;
    lastSound = static_cast<long>(i);
  }
  return out;
}

// The whole cycle (message, identifier, long dash) keyed by the system's code on a port
// router and a recording speaker with a PTT line, on virtual time; the terminal and the
// slot clock with the PTT line's and the pacing's decorators in the order main puts them.
struct Rig {
  Folder folder;
  PttPacing pacing;
  DeviceMap map;
  std::unique_ptr<PortRouter> router;
  std::unique_ptr<SpeakerTone> speaker;
  double wavOrigin = 0;
  PacedLoop loop{pacing};
  TickClock realClock{pacing};
  std::unique_ptr<Clock> clock;
  std::unique_ptr<IoPort> port;
  std::unique_ptr<ToneGenerator> tone;
  sim::SimMachine sim;
  std::unique_ptr<Terminal> pacedConsole, terminal;
  VirtualWall wall{pacing};
  std::unique_ptr<SlotClock> slotWall, slotClock;
  std::unique_ptr<TimeSlots> slots;
  SlotTurn turn;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<Keyer> keyer;

  Rig(bool toSpeaker, unsigned leadMs, unsigned tailMs, bool hold, float wpm = 20) {
    pacing.readCost = 1e-7;
    map.ports[0x2FC] = PortWiring{PortKind::log, folder.file("keys.log")};
    map.ptt.enabled = true;
    map.ptt.line = PortWiring{PortKind::log, folder.file("ptt.log")};
    map.ptt.mask = 1;
    map.ptt.leadMs = leadMs;
    map.ptt.tailMs = tailMs;
    map.ptt.holdCycle = hold;
    router = std::make_unique<PortRouter>(map, pacing);
    pacing.router = router.get();
    Fault fault;
    wavOrigin = pacing.t;
    speaker = withPtt(makeWavTone(folder.file("tone.wav"), pacing, fault), *router, pacing);
    clock = pacedClock(realClock, loop);
    port = pacedPort(*router, loop);
    tone = pacedTone(*speaker, loop);
    router->onLead([this](double s) { loop.delayBy(s); });
    pacedConsole = pacedTerminal(sim.terminal, loop);
    terminal = pttTerminal(
        *pacedConsole, [this] { router->dropPtt(); }, [this] { router->pttKeyRead(); });
    slotWall = pttSlotClock(
        wall, [this] { router->endPttHold(); }, [this] { return router->lostFault(); });
    slotClock = pacedSlotClock(*slotWall, loop);
    slots = std::make_unique<TimeSlots>(TimeSlots{SlotSchedule{10, 0, false, 100}, *slotClock});
    machine = std::make_unique<Machine>(
        Machine{*clock, loop, *port, *tone, *terminal, sim.files, sim.log});
    keyer = std::make_unique<Keyer>(*machine);
    Settings& s = keyer->settings;
    s.speakerOutput = toSpeaker ? 1 : 0;
    s.portAddress = 0x2FC;
    s.keyDownValue = 1;
    s.keyUpValue = 2;
    s.fastWpm = wpm;
    s.slowWpm = wpm;
    s.identifier = " TEST";
    s.longDashEnabled = 1;
    s.longDashSeconds = 1;
    keyer->state.toneFrequency = 800;
    calibrateLoops(*keyer);
    keyer->state.speedFactor = speedFactor(keyer->state.calibrationBlocks);
    loadMorseTable(keyer->state);
    recomputeFastTiming(*keyer);
  }
  // One cycle with an empty message: the identifier, then the long dash when `dash`.
  void cycle(bool dash = true) {
    keyer->state.currentText = keyer->settings.identifier;
    sendText(*keyer);
    if (dash) keyLongDash(*keyer);
  }
  // The same on its slot, as the cycle on time slots keys it.
  void slotCycle(bool dash) {
    machine->timeSlots = slots.get();
    ASSERT_EQ(awaitSlot(*keyer, turn), CommandOutcome::nextCharacter);
    cycle(dash);
    endSlotCycle(*keyer, turn);
  }
  void waitFor(double seconds) {
    tone->waitIdle();
    pacing.sleepUntil(pacing.t + seconds);
  }
  void end() {
    speaker.reset();
    router->releaseAll();
  }
};

// Two cycles, free-running, on 10 s time slots (the slot clock told the cycle's end) or
// with a dialog after the second, on a port or the speaker: the line rises `lead` before
// the first key-down or tone, every key-down and tone lies inside it at least the lead
// after its rise, it drops the tail after the last key-up (with hold = cycle only once the
// cycle is over, and still the tail after its last key-up), and it is never off less than
// 100 ms before it rises again. 20 WPM: the key is up 358 ms between the port long dash and
// the next identifier's T, 494 ms around the speaker's long dash. 13 WPM: a cycle that ends
// with a character ends with 277 ms of silence after its last key-up, longer than a tail of
// 200 ms, which the cycle's end must not wait out before the line drops.
TEST(PttLine, FollowsPortKeyingAndSpeakerTonesByLeadTailAndHold) {
  enum class Between { free, slots, dialog, quit };
  struct Case {
    bool toSpeaker;
    unsigned lead, tail;
    bool hold;
    Between between;
    size_t rises;
    float wpm = 20;
    bool dash = true;
  };
  const Case cases[] = {
      {false, 50, 300, false, Between::free, 2},  // dropped for the 358 ms gap: 100 ms off, not 58
      {false, 50, 500, false, Between::free, 1},  // the tail covers it
      {false, 0, 300, true, Between::free, 1},    // held from the first key-down to the end
      {false, 50, 300, true, Between::slots, 2},  // dropped between slots
      {true, 0, 300, false, Between::free, 4},    // before and after each long dash
      {true, 400, 300, false, Between::free, 4},
      {true, 50, 1000, false, Between::free, 1},
      {true, 50, 300, true, Between::free, 1},
      {true, 50, 300, true, Between::slots, 2},
      // The cycle's end comes 277 ms after its last key-up, the tail 200 ms after it.
      {false, 120, 200, true, Between::slots, 2, 13, false},
      {true, 120, 200, true, Between::slots, 2, 13, false},
      {false, 100, 200, true, Between::slots, 2, 13, false},
      {false, 120, 200, false, Between::slots, 8, 13, false},  // hold = tail: each gap
      // A dialog after the last character: the tail, not the gap before the dialog; Q read
      // after the last character, whose dialog shows once the 277 ms have passed.
      {false, 120, 300, true, Between::dialog, 1, 13, false},
      {true, 120, 300, true, Between::dialog, 1, 13, false},
      {false, 120, 200, true, Between::quit, 1, 13, false},
      {true, 120, 200, true, Between::quit, 1, 13, false},
  };
  double firstToneLessLead = -1;  // free-running, in the recording: the same whatever the lead
  for (const Case& c : cases) {
    const char* betweens[] = {"", " slots", " dialog", " quit"};
    const std::string what = std::string(c.toSpeaker ? "speaker" : "port") + " lead " +
                             std::to_string(c.lead) + " tail " + std::to_string(c.tail) +
                             (c.hold ? " hold" : "") + betweens[static_cast<int>(c.between)] + " " +
                             std::to_string(static_cast<int>(c.wpm)) + " WPM";
    Rig rig(c.toSpeaker, c.lead, c.tail, c.hold, c.wpm);
    if (c.between == Between::slots) {
      rig.slotCycle(c.dash);
      rig.slotCycle(c.dash);
      rig.machine->timeSlots->clock.sleepUntil(rig.wall.utcNanoseconds() + 2'000'000'000);
    } else {
      rig.cycle(c.dash);
      if (c.between == Between::quit) {
        // The identifier's last character with Q and its answer typed before it ends.
        rig.keyer->state.currentText = " TES";
        sendText(*rig.keyer);
        for (const char* key : {"Q", "N", "\r"}) rig.sim.terminal.typeKey(key);
        rig.keyer->state.currentText = "T";
        sendText(*rig.keyer);
      } else {
        rig.cycle(c.dash);
      }
      if (c.between == Between::dialog) {
        rig.sim.terminal.typeKey("Y");
        rig.machine->terminal.waitKey();
      } else if (c.between == Between::free) {
        rig.router->endPttHold();
      }
    }
    rig.waitFor(c.tail / 1000.0 + 1);
    rig.end();

    const std::vector<Interval> ptt = logged(rig.folder.file("ptt.log"), "PTT");
    const std::vector<Interval> keyed = c.toSpeaker
                                            ? tonesIn(rig.folder.file("tone.wav"), rig.wavOrigin)
                                            : logged(rig.folder.file("keys.log"), "02FC");
    ASSERT_FALSE(keyed.empty()) << what;
    std::string shown = ": PTT";
    auto show = [&](const std::vector<Interval>& all) {
      for (const Interval& i : all)
        shown += " " + std::to_string(i.from - rig.wavOrigin) + "-" +
                 std::to_string(i.to - rig.wavOrigin);
    };
    show(ptt);
    shown += "; keyed";
    show(keyed);
    EXPECT_EQ(ptt.size(), c.rises) << what << shown;
    // The recording is quantised to the timer's periods and its tones' edges are ramps.
    const double slack = c.toSpeaker ? timer::periodSeconds + 1e-3 : 1e-4;
    const double lead = c.lead / 1000.0, tail = c.tail / 1000.0;
    EXPECT_NEAR(keyed.front().from - ptt.front().from, lead, slack) << what;
    for (const Interval& k : keyed) {
      bool inside = false;
      for (const Interval& p : ptt)
        if (k.from >= p.from + lead - slack && k.to <= p.to + slack) inside = true;
      EXPECT_TRUE(inside) << what << ": keyed " << k.from - rig.wavOrigin << " to "
                          << k.to - rig.wavOrigin << " outside the line";
    }
    for (size_t i = 0; i < ptt.size(); ++i) {
      if (i > 0) {
        EXPECT_GE(ptt[i].from - ptt[i - 1].to, minimumPttOff - 1e-6) << what;
      }
      double lastUp = 0;
      for (const Interval& k : keyed)
        if (k.to <= ptt[i].to + slack) lastUp = k.to;
      EXPECT_NEAR(ptt[i].to - lastUp, tail, slack) << what << ": drop " << i;
    }
    if (c.toSpeaker && c.between == Between::free) {
      const double lessLead = keyed.front().from - rig.wavOrigin - lead;
      if (firstToneLessLead < 0) firstToneLessLead = lessLead;
      EXPECT_NEAR(lessLead, firstToneLessLead, slack) << what;
    }
  }
}

}  // namespace
}  // namespace dotward::linux_machine

namespace dotward::linux_machine {
namespace {

// A speaker that cannot be opened gives its fault at the first audible tone and leaves the
// line down; silences never touch it.
TEST(PttLine, ASpeakerThatCannotOpenRaisesNoLine) {
  Folder folder;
  DeviceMap map;
  map.ptt.enabled = true;
  map.ptt.line = PortWiring{PortKind::log, folder.file("ptt.log")};
  map.ptt.mask = 1;
  FakePacing pacing;
  PortRouter router(map, pacing);
  auto speaker = withPtt(
      makeSpeaker(SpeakerWiring{SpeakerKind::wav, "/nonexistent/folder/tone.wav", ""}, pacing),
      router, pacing);
  EXPECT_EQ(speaker->play(1491, 33).kind, FaultKind::deviceUnavailable);
  EXPECT_EQ(speaker->play(36, 33).kind, FaultKind::deviceUnavailable);
  router.releaseAll();
  EXPECT_EQ(folder.read("ptt.log"), "");
}

}  // namespace
}  // namespace dotward::linux_machine
