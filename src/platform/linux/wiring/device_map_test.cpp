#include "platform/linux/wiring/device_map.h"

#include <gtest/gtest.h>

#include <string>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

std::string describe(const DeviceMap& map) {
  std::string out = "speaker " + std::to_string(static_cast<int>(map.speaker.kind)) + " '" +
                    map.speaker.device + "' rec '" + map.speaker.record + "';";
  for (const auto& [port, w] : map.ports) {
    char address[8];
    std::snprintf(address, sizeof address, "%X", port);
    out += std::string(" ") + address + "=" + w.identity();
    if (w.kind == PortKind::gpio) out += "/" + std::to_string(w.bit);
  }
  if (!map.keyingLog.empty()) out += "; log " + map.keyingLog;
  return out;
}

const std::string defaults =
    " 278=parport:/dev/parport1 2EC=serial:/dev/ttyS3 2FC=serial:/dev/ttyS1"
    " 378=parport:/dev/parport0 3BC=parport:/dev/parport0 3EC=serial:/dev/ttyS2"
    " 3FC=serial:/dev/ttyS0";

TEST(DeviceMap, ReadsEveryFormOfEntry) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"", "speaker 0 '' rec '';" + defaults},
      {"# only a comment\n\n   ; another\n", "speaker 0 '' rec '';" + defaults},
      {"[speaker]\noutput = alsa:hw:1,0\nrecord = beacon.wav\n",
       "speaker 1 'hw:1,0' rec 'beacon.wav';" + defaults},
      {"[Speaker]\n  OUTPUT=pcspkr   # the speaker itself\n", "speaker 2 '' rec '';" + defaults},
      {"[speaker]\noutput = WAV:out#1.wav ; trailing comment\r\n",
       "speaker 3 'out#1.wav' rec '';" + defaults},
      {"[speaker]\noutput = silent\n", "speaker 4 '' rec '';" + defaults},
      {"[ports]\n3fc = serial:/dev/ttyUSB0\n0x300 = log:keys.log\n2FC = gpio:gpiochip0:17\n"
       "2F8 = gpio:gpiochip1:3:1\n3EC = raw\n378 = parport:/dev/parport0\n",
       "speaker 0 '' rec ''; 2F8=gpio:gpiochip1:3/1 2FC=gpio:gpiochip0:17/0"
       " 300=log:keys.log 378=parport:/dev/parport0 3EC=raw 3FC=serial:/dev/ttyUSB0"},
      {"[ports]\n", "speaker 0 '' rec '';"},
      {"[log]\nkeying = keying.log\n", "speaker 0 '' rec '';" + defaults + "; log keying.log"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    DeviceMap map = parseDeviceMap(c.text, error);
    ASSERT_FALSE(error) << c.text << " -> line " << error->line << ": " << error->message;
    std::string got = describe(map);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(DeviceMap, NamesTheLineAndTheFault) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  } cases[] = {
      {"output = auto\n", 1, "\"output\" is outside any section"},
      {"[speaker]\n\noutput auto\n", 3, "expected KEY = VALUE"},
      {"[speaker\n", 1, "a section header ends with ']'"},
      {"[sound]\n", 1,
       "unknown section [sound] (speaker, ports, log, safety, timing, ptt or schedule)"},
      {"[speaker]\noutput = loud\n", 2,
       "unknown speaker output \"loud\" (auto, alsa, pcspkr, wav:FILE or silent)"},
      {"[speaker]\noutput = wav\n", 2, "\"wav\" needs a file: wav:FILE"},
      {"[speaker]\noutput = alsa:\n", 2, "\"alsa:\" needs a name after the colon"},
      {"[speaker]\noutput = silent:x\n", 2, "\"silent\" takes no device"},
      {"[speaker]\nvolume = 3\n", 2, "unknown key \"volume\" in [speaker] (output or record)"},
      {"[speaker]\noutput =\n", 2, "\"output\" has no value"},
      {"[speaker]\noutput = auto\nOutput = silent\n", 3, "\"Output\" is already given on line 2"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n3fc = raw\n", 3, "\"3fc\" is already given on line 2"},
      {"[ports]\nXYZ = raw\n", 2, "\"XYZ\" is not a port address (hexadecimal, 0 to FFFF)"},
      {"[ports]\n10000 = raw\n", 2, "\"10000\" is not a port address (hexadecimal, 0 to FFFF)"},
      {"[ports]\n3FC = modem:/dev/ttyS0\n", 2,
       "unknown device \"modem:/dev/ttyS0\" (serial, parport, gpio, raw or log)"},
      {"[ports]\n3FC = serial\n", 2, "\"serial\" needs a device: serial:PATH"},
      {"[ports]\n3FC = raw:/dev/port\n", 2, "\"raw\" takes no device"},
      {"[ports]\n2FC = gpio:gpiochip0\n", 2,
       "\"gpio\" needs a chip and a line: gpio:CHIP:LINE or gpio:CHIP:LINE:BIT"},
      {"[ports]\n2FC = gpio:gpiochip0:x\n", 2, "GPIO line \"x\" is not a line number"},
      {"[ports]\n2FC = gpio:gpiochip0:4:8\n", 2,
       "GPIO bit \"8\" is not a bit of the byte (0 to 7)"},
      {"[log]\nkeys = a.log\n", 2, "unknown key \"keys\" in [log] (keying)"},
      {"[safety]\nlongest_key_down = 2.5\n", 2,
       "longest_key_down is whole seconds, 0 (no limit) to 86400: \"2.5\""},
      {"[safety]\nlongest_key_down = 86401\n", 2,
       "longest_key_down is whole seconds, 0 (no limit) to 86400: \"86401\""},
      {"[safety]\nlongest_dash = 5\n", 2,
       "unknown key \"longest_dash\" in [safety] (longest_key_down)"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    parseDeviceMap(c.text, error);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->line, c.line) << c.text;
    EXPECT_EQ(error->message, c.message) << c.text;
  }
}

TEST(DeviceMap, ReadsTheScheduleSection) {
  struct Case {
    const char* text;
    std::string expected;  // period/offset/require_sync/max_error_ms, "none", or the fault
  } cases[] = {
      {"", "none"},
      {"[schedule]\nperiod = 30\noffset = 10\n", "30/10/1/100"},
      {"[Schedule]\nPERIOD = 86400\noffset = 86399\nrequire_sync = No\nmax_error_ms = 5\n",
       "86400/86399/0/5"},
      {"[schedule]\noffset = 3\nperiod = 7 # offset before period\n", "7/3/1/100"},
      {"[schedule]\nperiod = 1\n", "1/0/1/100"},
      // A schedule needs its period; the offset lies inside it, whatever the order.
      {"[speaker]\noutput = silent\n[schedule]\noffset = 3\n",
       "3: [schedule] needs a period (whole seconds, 1 to 86400)"},
      {"[schedule]\n", "1: [schedule] needs a period (whole seconds, 1 to 86400)"},
      {"[schedule]\noffset = 30\nperiod = 30\n",
       "2: offset 30 is not less than the period of 30 s"},
      {"[schedule]\nperiod = 0\n", "2: period is whole seconds, 1 to 86400: \"0\""},
      {"[schedule]\nperiod = 86401\n", "2: period is whole seconds, 1 to 86400: \"86401\""},
      {"[schedule]\nperiod = 2.5\n", "2: period is whole seconds, 1 to 86400: \"2.5\""},
      {"[schedule]\nperiod = 10\noffset = -1\n",
       "3: offset is whole seconds, 0 up to less than the period: \"-1\""},
      {"[schedule]\nperiod = 10\nrequire_sync = maybe\n",
       "3: require_sync is yes or no: \"maybe\""},
      {"[schedule]\nperiod = 10\nmax_error_ms = 60001\n",
       "3: max_error_ms is whole milliseconds, 0 to 60000: \"60001\""},
      {"[schedule]\nperiod = 10\nslot = 2\n",
       "3: unknown key \"slot\" in [schedule] (period, offset, require_sync or max_error_ms)"},
      {"[schedule]\nperiod = 10\nperiod = 20\n", "3: \"period\" is already given on line 2"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    const DeviceMap map = parseDeviceMap(c.text, error);
    std::string got = "none";
    if (error) {
      got = std::to_string(error->line) + ": " + error->message;
    } else if (map.schedule) {
      const SlotSchedule& s = *map.schedule;
      got = std::to_string(s.period) + "/" + std::to_string(s.offset) + "/" +
            std::to_string(s.requireSync) + "/" + std::to_string(s.maxErrorMs);
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(DeviceMap, ReadsTheTimingSection) {
  const std::string cpuAtRealtime =
      "priority = realtime needs loop = clock: the cpu loop never sleeps and at real-time "
      "priority would starve the machine";
  struct Case {
    const char* text;
    SpinKind loop;
    Priority priority;
    int line;  // of the fault, 0 for none
    std::string message;
  } cases[] = {
      {"", SpinKind::clock, Priority::normal, 0, ""},
      {"[timing]\nloop = clock\npriority = normal\n", SpinKind::clock, Priority::normal, 0, ""},
      {"[Timing]\nLOOP = CPU\n", SpinKind::cpu, Priority::normal, 0, ""},
      {"[timing]\npriority = realtime # where permitted\n", SpinKind::clock, Priority::realtime, 0,
       ""},
      {"[timing]\nloop = gpu\n", {}, {}, 2, "unknown loop \"gpu\" (clock or cpu)"},
      {"[timing]\npriority = high\n", {}, {}, 2, "unknown priority \"high\" (normal or realtime)"},
      {"[timing]\nslack = 1\n", {}, {}, 2, "unknown key \"slack\" in [timing] (loop or priority)"},
      {"[timing]\nloop = cpu\nloop = clock\n", {}, {}, 3, "\"loop\" is already given on line 2"},
      {"[timing]\nloop = cpu\npriority = realtime\n", {}, {}, 3, cpuAtRealtime},
      {"[timing]\npriority = realtime\n[speaker]\noutput = silent\n[timing]\nloop = cpu\n",
       {},
       {},
       6,
       cpuAtRealtime},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    DeviceMap map = parseDeviceMap(c.text, error);
    if (c.line == 0) {
      ASSERT_FALSE(error) << c.text << " -> " << error->message;
      EXPECT_EQ(map.timing.loop, c.loop) << c.text;
      EXPECT_EQ(map.timing.priority, c.priority) << c.text;
      EXPECT_EQ(describe(map), "speaker 0 '' rec '';" + defaults) << c.text;
    } else {
      ASSERT_TRUE(error) << c.text;
      EXPECT_EQ(error->line, c.line) << c.text;
      EXPECT_EQ(error->message, c.message) << c.text;
    }
  }
}

TEST(DeviceMap, TheStuckKeyLimitIsOffUnlessGiven) {
  std::optional<DeviceMapError> error;
  EXPECT_EQ(parseDeviceMap("[speaker]\noutput = auto\n", error).longestKeyDown, 0);
  EXPECT_EQ(parseDeviceMap("[SAFETY]\nLongest_Key_Down = 120\n", error).longestKeyDown, 120);
  EXPECT_FALSE(error);
  EXPECT_EQ(parseDeviceMap("[safety]\nlongest_key_down = 0\n", error).longestKeyDown, 0);
}

// The end byte of a port, and the [ptt] section: what is read, or the line and the fault.
TEST(DeviceMap, ReadsEndBytesAndThePttLine) {
  struct Case {
    const char* text;
    std::string expected;  // "end E; ptt KIND DEVICE LINE mask M lead L tail T", or the fault
  } cases[] = {
      {"[ports]\n3FC = serial:/dev/ttyUSB0 end=0\n", "end 0; no ptt"},
      {"[ports]\n3FC = serial:/dev/ttyUSB0\n", "end -1; no ptt"},
      {"[ports]\n3FC = log:my keys.log   END=255\n", "end 255; no ptt"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = serial:/dev/ttyS0 RTS\n",
       "end -1; ptt serial:/dev/ttyS0 mask 2 lead 50 tail 500"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = serial:/dev/ttyUSB1 dtr\nlead = 0\n"
       "tail = 5000\n",
       "end -1; ptt serial:/dev/ttyUSB1 mask 1 lead 0 tail 5000"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = parport:/dev/parport0 bit=7\n"
       "lead = 500\ntail = 0\n",
       "end -1; ptt parport:/dev/parport0 mask 128 lead 500 tail 0"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = gpio:gpiochip0:18\n",
       "end -1; ptt gpio:gpiochip0:18 mask 1 lead 50 tail 500"},
      {"[ports]\n3FC = log:k.log\n[ptt]\nline = log:k.log\n",
       "end -1; ptt log:k.log mask 1 lead 50 tail 500"},
      {"[ptt]\nline = log:k.log\nhold = Cycle\n",
       "end -1; ptt log:k.log mask 1 lead 50 tail 500 hold cycle"},
      {"[ptt]\nline = log:k.log\nhold = TAIL\n", "end -1; ptt log:k.log mask 1 lead 50 tail 500"},
      {"[ports]\n3FC = serial:/dev/ttyS0 end=256\n",
       "2: end= is the byte left on the port at the end, 0 to 255: \"end=256\""},
      {"[ports]\n3FC = serial:/dev/ttyS0 end=\n",
       "2: end= is the byte left on the port at the end, 0 to 255: \"end=\""},
      {"[ports]\n3FC = serial:/dev/ttyS0 edn=0\n",
       "2: unexpected \"edn=0\" after the device (only end=BYTE may follow it)"},
      {"[ptt]\nlead = 20\n", "1: [ptt] needs a line (line = serial:TTY rts, for one)"},
      {"[ptt]\nline = serial:/dev/ttyS0\n",
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE or "
       "log:FILE"},
      {"[ptt]\nline = parport:/dev/parport0 bit=8\n",
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE or "
       "log:FILE"},
      {"[ptt]\nline = raw\n",
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE or "
       "log:FILE"},
      {"[ptt]\nline = gpio:gpiochip0:18\nlead = 501\n",
       "3: lead is whole milliseconds, 0 to 500: \"501\""},
      {"[ptt]\nline = gpio:gpiochip0:18\ntail = 5001\n",
       "3: tail is whole milliseconds, 0 to 5000: \"5001\""},
      {"[ptt]\nline = log:k.log\nhold = slot\n",
       "3: hold is tail (the line follows each key-down) or cycle (held through a whole cycle): "
       "\"slot\""},
      {"[ptt]\nline = gpio:gpiochip0:18\nhang = 1\n",
       "3: unknown key \"hang\" in [ptt] (line, lead, tail or hold)"},
      {"[ports]\n2FC = gpio:gpiochip0:18\n[ptt]\nline = gpio:gpiochip0:18\n",
       "4: the PTT line is port 2FCH's key line"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    DeviceMap map = parseDeviceMap(c.text, error);
    std::string got;
    if (error) {
      got = std::to_string(error->line) + ": " + error->message;
    } else {
      got = "end " + std::to_string(map.ports.begin()->second.end) + "; ";
      const PttWiring& ptt = map.ptt;
      got += !ptt.enabled ? "no ptt"
                          : "ptt " + ptt.line.identity() + " mask " + std::to_string(ptt.mask) +
                                " lead " + std::to_string(ptt.leadMs) + " tail " +
                                std::to_string(ptt.tailMs) + (ptt.holdCycle ? " hold cycle" : "");
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(DeviceMap, LoadsTheDefaultsWithoutAFileAndNamesTheFileOnAFault) {
  std::string message;
  auto map = loadDeviceMap("/nonexistent/DOTWARD.DEV", message);
  ASSERT_TRUE(map);
  EXPECT_EQ(describe(*map), "speaker 0 '' rec '';" + defaults);

  test::Folder folder;
  folder.write("DOTWARD.DEV", "[ports]\n3FC = serial:/dev/ttyS0\n\n3FC = raw\n");
  const std::string path = folder.file("DOTWARD.DEV");
  EXPECT_FALSE(loadDeviceMap(path, message));
  EXPECT_EQ(message, path + ":4: \"3FC\" is already given on line 2");
}

}  // namespace
}  // namespace dotward::linux_machine
