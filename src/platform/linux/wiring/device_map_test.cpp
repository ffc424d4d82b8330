/*
 * Checks the device map's reader on small maps written in the tests. Most tests are tables: a
 * row's text is parsed, the outcome is flattened into one string, either the settings or the line
 * and the fault, and compared with the expected one. Messages are compared whole, so a change of
 * wording, of a default or of a range in the reader must be made here as well. The last test goes
 * through loadDeviceMap and real files, for the missing file and for the file name in the message.
 */
#include "platform/linux/wiring/device_map.h"

#include <gtest/gtest.h>

#include <string>

#include "support/folder.h"

namespace dotward::linux_machine {
namespace {

// Flattens the speaker, the ports, the keying log and the message file into one line. Timing,
// [ptt], [schedule], [monitor], the stuck-key limit and the end bytes are not in it; the tests for
// those look at the fields themselves. The speaker's kind is printed as its number in SpeakerKind,
// from 0 for automatic to 4 for silent, so a new order of that enum changes the expected strings.
std::string describe(const DeviceMap& map) {
  std::string out = "speaker " + std::to_string(static_cast<int>(map.speaker.kind)) + " '" +
                    map.speaker.device + "' rec '" + map.speaker.record + "';";
  // The map is sorted by address, so ports come out in ascending order however the text lists
  // them: 2F8, 2FC, 300, 378.
  for (const auto& [port, w] : map.ports) {
    // A 16-bit address has at most four hexadecimal digits, so eight bytes hold it and its
    // terminator.
    char address[8];
    std::snprintf(address, sizeof address, "%X", port);
    out += std::string(" ") + address + "=" + w.identity();
    // identity() names the device or line without the bit it follows, so the bit is added here:
    // gpio:gpiochip1:3:1 on port 2F8 reads "2F8=gpio:gpiochip1:3/1".
    if (w.kind == PortKind::gpio) out += "/" + std::to_string(w.bit);
    // A CM108's GPIO number is not part of identity() either: cm108:/dev/hidraw3:8 reads
    // "cm108:/dev/hidraw3 GPIO8", and without a number GPIO3 is expected.
    if (w.kind == PortKind::cm108) out += " GPIO" + std::to_string(w.line);
  }
  if (!map.keyingLog.empty()) out += "; log " + map.keyingLog;
  if (!map.messageFile.empty()) out += "; message " + map.messageFile;
  return out;
}

// The seven ports of defaultDeviceMap() as describe() prints them, sorted by address. The leading
// blank lets a row append this straight after the speaker's part.
const std::string defaults =
    " 278=parport:/dev/parport1 2EC=serial:/dev/ttyS3 2FC=serial:/dev/ttyS1"
    " 378=parport:/dev/parport0 3BC=parport:/dev/parport0 3EC=serial:/dev/ttyS2"
    " 3FC=serial:/dev/ttyS0";

// The accepted spellings. Section names, keys and device kinds may be in any letter case, and an
// address may carry 0x. A '#' inside a word belongs to the name, as in out#1.wav, while one after
// a blank starts a comment. Rows without a [ports] section end in the default ports. A bare
// [ports] header already removes those, so its row expects no port at all.
TEST(DeviceMap, ReadsEveryFormOfEntry) {
  struct Case {
    const char* text;
    // A std::string, since most rows join their own text to `defaults` when the table is built.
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
      // A line by its name (found on its chip at start-up); a CM108's GPIO, 3 unless given.
      {"[ports]\n2FC = gpio:GPIO17\n2F8 = gpio:pinctrl-bcm2711:4\n3FC = cm108:/dev/hidraw2\n"
       "3F8 = cm108:/dev/hidraw3:8\n378 = CM108:Auto:1\n",
       "speaker 0 '' rec ''; 2F8=gpio:pinctrl-bcm2711:4/0 2FC=gpio:GPIO17/0"
       " 378=cm108:auto GPIO1 3F8=cm108:/dev/hidraw3 GPIO8 3FC=cm108:/dev/hidraw2 GPIO3"},
      {"[log]\nkeying = keying.log\n", "speaker 0 '' rec '';" + defaults + "; log keying.log"},
      // A file that is the whole value may be quoted as on a device line, or not.
      {"[speaker]\noutput = wav:\"my beacon.wav\"\nrecord = \"my rec.wav\"\n[log]\n"
       "keying = my keying.log\n",
       "speaker 3 'my beacon.wav' rec 'my rec.wav';" + defaults + "; log my keying.log"},
      {"[Message]\nFILE = msg/beacon one.txt # the name as written\n",
       "speaker 0 '' rec '';" + defaults + "; message msg/beacon one.txt"},
  };
  for (const Case& c : cases) {
    // A new error for each row, so nothing is carried over from the row before.
    std::optional<DeviceMapError> error;
    DeviceMap map = parseDeviceMap(c.text, error);
    // Ends the test at the first row that is wrongly refused, as its map would say nothing about
    // the settings. The text after << is evaluated only on failure, when `error` holds a value to
    // show.
    ASSERT_FALSE(error) << c.text << " -> line " << error->line << ": " << error->message;
    std::string got = describe(map);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(DeviceMap, NamesTheLineAndTheFault) {
  struct Case {
    const char* text;
    // Counted from 1, with empty lines and comments included.
    int line;
    const char* message;
  } cases[] = {
      {"output = auto\n", 1, "\"output\" is outside any section"},
      {"[speaker]\n\noutput auto\n", 3, "expected KEY = VALUE"},
      {"[speaker\n", 1, "a section header ends with ']'"},
      {"[sound]\n", 1,
       "unknown section [sound] (speaker, ports, log, safety, timing, ptt, schedule, message or "
       "monitor)"},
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
       "unknown device \"modem:/dev/ttyS0\" (serial, parport, gpio, cm108, raw or log)"},
      {"[ports]\n3FC = serial\n", 2, "\"serial\" needs a device: serial:PATH"},
      {"[ports]\n3FC = raw:/dev/port\n", 2, "\"raw\" takes no device"},
      {"[ports]\n2FC = gpio:\n", 2,
       "\"gpio\" needs a chip and a line, or a line's name: gpio:CHIP:LINE, gpio:CHIP:LINE:BIT "
       "or gpio:NAME"},
      {"[ports]\n2FC = gpio:gpiochip0:1:2:3\n", 2,
       "\"gpio\" needs a chip and a line, or a line's name: gpio:CHIP:LINE, gpio:CHIP:LINE:BIT "
       "or gpio:NAME"},
      {"[ports]\n2FC = cm108:\n", 2,
       "\"cm108\" needs a device: cm108:/dev/hidrawN, cm108:/dev/hidrawN:GPIO or cm108:auto"},
      {"[ports]\n2FC = cm108:/dev/hidraw0:9\n", 2,
       "CM108 GPIO \"9\" is not a GPIO of the chip (1 to 8)"},
      {"[ports]\n2FC = cm108:auto:0\n", 2, "CM108 GPIO \"0\" is not a GPIO of the chip (1 to 8)"},
      {"[ports]\n2FC = cm108:auto:\n", 2, "CM108 GPIO \"\" is not a GPIO of the chip (1 to 8)"},
      {"[ports]\n2FC = cm108:/dev/hidraw0:3\n3FC = cm108:/dev/hidraw0:4\n", 3,
       "two GPIOs of /dev/hidraw0 (3 and 4): one GPIO of a CM108 device may be wired"},
      {"[ports]\n2FC = gpio:gpiochip0:x\n", 2, "GPIO line \"x\" is not a line number"},
      // A chip without its line, or a CM108 node with two GPIOs, would be waited for ever.
      {"[ports]\n2FC = gpio:gpiochip0\n", 2,
       "\"gpio:gpiochip0\" names a chip without its line: gpio:CHIP:LINE (gpio:gpiochip0:17), "
       "or gpio:NAME for a line's name"},
      {"[ports]\n2FC = gpio:/dev/gpiochip1\n", 2,
       "\"gpio:/dev/gpiochip1\" names a chip without its line: gpio:CHIP:LINE "
       "(gpio:/dev/gpiochip1:17), or gpio:NAME for a line's name"},
      {"[ports]\n2FC = gpio:0\n", 2,
       "\"gpio:0\" names a chip without its line: gpio:CHIP:LINE (gpio:0:17), or gpio:NAME for "
       "a line's name"},
      {"[ports]\n2FC = cm108:/dev/hidraw0:3:4\n", 2,
       "\"cm108\" takes a device and at most one GPIO: \"cm108:/dev/hidraw0:3:4\" "
       "(cm108:/dev/hidrawN:GPIO or cm108:auto:GPIO)"},
      {"[ports]\n2FC = gpio:gpiochip0:4:8\n", 2,
       "GPIO bit \"8\" is not a bit of the byte (0 to 7)"},
      {"[log]\nkeys = a.log\n", 2, "unknown key \"keys\" in [log] (keying)"},
      {"[safety]\nlongest_key_down = 2.5\n", 2,
       "longest_key_down is whole seconds, 0 (no limit) to 86400: \"2.5\""},
      {"[safety]\nlongest_key_down = 86401\n", 2,
       "longest_key_down is whole seconds, 0 (no limit) to 86400: \"86401\""},
      {"[safety]\nlongest_dash = 5\n", 2,
       "unknown key \"longest_dash\" in [safety] (longest_key_down)"},
      {"[message]\ntext = CQ\n", 2, "unknown key \"text\" in [message] (file)"},
      {"[message]\nfile =\n", 2, "\"file\" has no value"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    // The returned map is dropped: on a fault it is empty, and only the error matters here.
    parseDeviceMap(c.text, error);
    // An ASSERT, because the next two checks read through `error`, which must hold a value by
    // then.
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
    // Stays "none" when the map was accepted and has no [schedule] section.
    std::string got = "none";
    // The fault is looked at first: a refused map comes back without a schedule and would
    // otherwise read as "none".
    if (error) {
      got = std::to_string(error->line) + ": " + error->message;
    } else if (map.schedule) {
      const SlotSchedule& s = *map.schedule;
      // requireSync prints as 1 or 0, so "require_sync = No" shows as the 0 in "86400/86399/0/5".
      got = std::to_string(s.period) + "/" + std::to_string(s.offset) + "/" +
            std::to_string(s.requireSync) + "/" + std::to_string(s.maxErrorMs);
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// With an input alone the row reads "0 'default' 8000/0/-1/3/0": ALSA's default device, pitch and
// delay to be searched, the alarm after 3 windows, no stop. "auto" gives the same 0 and -1 as
// leaving the key out. Digits after a FIFO's last colon are its rate, so /run/x:100 is refused as
// too slow, while /run/a:b is a name as a whole. A missing input, or one file for both log and
// metrics, is a fault on the header's line.
TEST(DeviceMap, ReadsTheMonitorSection) {
  struct Case {
    const char* text;
    std::string
        expected;  // kind device rate/pitch/delay/unheard/stop log metrics, "off", or the fault
  } cases[] = {
      {"", "off"},
      {"[monitor]\ninput = alsa\n", "0 'default' 8000/0/-1/3/0 '' ''"},
      {"[Monitor]\nINPUT = ALSA:hw:1,0\npitch = 700\ndelay = 250\nunheard = 5\ncarrier = Stop\n"
       "log = heard.csv\nmetrics = \"/var/lib/node exporter/dotward.prom\"\n",
       "0 'hw:1,0' 8000/700/250/5/1 'heard.csv' '/var/lib/node exporter/dotward.prom'"},
      {"[monitor]\ninput = fifo:/run/sdr.fifo\npitch = auto\ndelay = auto\ncarrier = say\n",
       "1 '/run/sdr.fifo' 8000/0/-1/3/0 '' ''"},
      {"[monitor]\ninput = fifo:/run/sdr.fifo:48000\n", "1 '/run/sdr.fifo' 48000/0/-1/3/0 '' ''"},
      // A quoted FIFO may hold colons and blanks; a colon not followed by digits is the name's.
      {"[monitor]\ninput = fifo:\"/run/a:b c\":16000\n", "1 '/run/a:b c' 16000/0/-1/3/0 '' ''"},
      {"[monitor]\ninput = fifo:/run/a:b\n", "1 '/run/a:b' 8000/0/-1/3/0 '' ''"},
      {"[monitor]\ninput = wav:\"day one.wav\"\n", "2 'day one.wav' 8000/0/-1/3/0 '' ''"},
      {"[monitor]\npitch = 600\n",
       "1: [monitor] needs an input (alsa:DEVICE, fifo:PATH[:RATE] or "
       "wav:FILE)"},
      {"[monitor]\ninput = sdr:0\n",
       "2: unknown input \"sdr:0\" (alsa:DEVICE, fifo:PATH[:RATE] or wav:FILE)"},
      {"[monitor]\ninput = alsa:\n", "2: \"alsa:\" needs a device after the colon"},
      {"[monitor]\ninput = fifo:\n", "2: \"fifo\" needs a file: fifo:PATH[:RATE]"},
      {"[monitor]\ninput = fifo:/run/x:100\n",
       "2: a FIFO's rate is whole samples per second, 4000 to 192000: \"100\""},
      {"[monitor]\ninput = fifo:\"/run/x\"8000\n",
       "2: unexpected \"8000\" after the FIFO's name (fifo:PATH:RATE)"},
      {"[monitor]\ninput = fifo:\"/run/x\n", "2: a double quote is not closed: \"\"/run/x\""},
      {"[monitor]\ninput = wav:\n", "2: \"wav\" needs a file: wav:FILE"},
      {"[monitor]\ninput = alsa\npitch = 200\n",
       "3: pitch is auto or whole hertz, 300 to 1500: \"200\""},
      {"[monitor]\ninput = alsa\ndelay = -5\n",
       "3: delay is auto or whole milliseconds, 0 to 60000: \"-5\""},
      {"[monitor]\ninput = alsa\nunheard = 0\n",
       "3: unheard is a count of windows, 1 to 1000: \"0\""},
      {"[monitor]\ninput = alsa\ncarrier = ignore\n",
       "3: carrier is say (the alarm is told) or stop (it also ends the keyer, unkeyed): "
       "\"ignore\""},
      {"[monitor]\ninput = alsa\nvolume = 3\n",
       "3: unknown key \"volume\" in [monitor] (input, pitch, delay, log, metrics, unheard or "
       "carrier)"},
      {"[monitor]\ninput = alsa\nlog = a.csv\nmetrics = a.csv\n",
       "1: [monitor] log and metrics are the same file \"a.csv\""},
      {"[monitor]\ninput = alsa\nlog = \"\x1b[2J\"\ninput = alsa\n",
       "4: \"input\" is already given on line 2"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    const DeviceMap map = parseDeviceMap(c.text, error);
    // Stays "off" when the map was accepted without a [monitor] section, since the header alone
    // turns the monitor on.
    std::string got = "off";
    if (error) {
      got = std::to_string(error->line) + ": " + error->message;
    } else if (map.monitor.enabled) {
      const MonitorWiring& m = map.monitor;
      // The kind is its number in CaptureKind: 0 alsa, 1 fifo, 2 wav. The names stand between
      // quotes so that an empty one shows as ''.
      got = std::to_string(static_cast<int>(m.kind)) + " '" + m.device + "' " +
            std::to_string(m.rate) + "/" + std::to_string(m.pitchHz) + "/" +
            std::to_string(m.delayMs) + "/" + std::to_string(m.unheard) + "/" +
            std::to_string(m.carrierStop) + " '" + m.log + "' '" + m.metrics + "'";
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
    // Unset differs from normal: it leaves the choice to how the keyer was started, so the reader
    // must not fill in a value.
    std::optional<Priority> priority;  // nullopt: the map does not say
    // Also chooses the branch below. In a row with a fault the loop and priority are just {} and
    // are not compared.
    int line;                          // of the fault, 0 for none
    std::string message;
  } cases[] = {
      {"", SpinKind::clock, std::nullopt, 0, ""},
      {"[timing]\nloop = clock\npriority = normal\n", SpinKind::clock, Priority::normal, 0, ""},
      {"[Timing]\nLOOP = CPU\n", SpinKind::cpu, std::nullopt, 0, ""},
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
      // A [timing] section must leave the speaker and the default ports as they were.
      EXPECT_EQ(describe(map), "speaker 0 '' rec '';" + defaults) << c.text;
    } else {
      ASSERT_TRUE(error) << c.text;
      EXPECT_EQ(error->line, c.line) << c.text;
      EXPECT_EQ(error->message, c.message) << c.text;
    }
  }
}

// Leaving the key out and giving 0 mean the same, no limit. The section and the key are written in
// mixed case in the second map, which must still set 120 seconds.
TEST(DeviceMap, TheStuckKeyLimitIsOffUnlessGiven) {
  std::optional<DeviceMapError> error;
  EXPECT_EQ(parseDeviceMap("[speaker]\noutput = auto\n", error).longestKeyDown, 0);
  EXPECT_EQ(parseDeviceMap("[SAFETY]\nLongest_Key_Down = 120\n", error).longestKeyDown, 120);
  // The parser clears `error` at the start of each call, so this speaks for the map just parsed,
  // the one with 120.
  EXPECT_FALSE(error);
  EXPECT_EQ(parseDeviceMap("[safety]\nlongest_key_down = 0\n", error).longestKeyDown, 0);
}

// The end byte of a port, and the [ptt] section: what is read, or the line and the fault.
TEST(DeviceMap, ReadsEndBytesAndThePttLine) {
  // The mask is the bit of the device's byte that the line owns: dtr gives 1, rts 2, and bit=7 on
  // a printer port 1 << 7 = 128. Lead and tail are 50 and 500 ms unless given. A key and a PTT
  // line may share a serial device or a log file, but not one GPIO. CM108's GPIO is 3 by default,
  // so /dev/hidraw0 as the key and /dev/hidraw0:3 as the PTT line are the same line and refused.
  struct Case {
    const char* text;
    // A clash with a port is told on the line of the `line` key, 4 in those rows, and a [ptt]
    // section without that key on its header.
    std::string expected;  // "end E; ptt KIND DEVICE LINE mask M lead L tail T", or the fault
  } cases[] = {
      {"[ports]\n3FC = serial:/dev/ttyUSB0 end=0\n", "end 0; no ptt"},
      {"[ports]\n3FC = serial:/dev/ttyUSB0\n", "end -1; no ptt"},
      {"[ports]\n3FC = log:\"my keys.log\"   END=255\n", "end 255; no ptt"},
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
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = gpio:GPIO27\n",
       "end -1; ptt gpio:GPIO27 mask 1 lead 50 tail 500"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = cm108:auto\n",
       "end -1; ptt cm108:auto mask 1 lead 50 tail 500"},
      {"[ports]\n3FC = serial:/dev/ttyS0\n[ptt]\nline = cm108:/dev/hidraw1:4\n",
       "end -1; ptt cm108:/dev/hidraw1 mask 1 lead 50 tail 500"},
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
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE, "
       "gpio:NAME, cm108:/dev/hidrawN:GPIO, cm108:auto or log:FILE"},
      {"[ptt]\nline = parport:/dev/parport0 bit=8\n",
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE, "
       "gpio:NAME, cm108:/dev/hidrawN:GPIO, cm108:auto or log:FILE"},
      {"[ptt]\nline = raw\n",
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE, "
       "gpio:NAME, cm108:/dev/hidrawN:GPIO, cm108:auto or log:FILE"},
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
      {"[ports]\n2FC = cm108:/dev/hidraw0:3\n[ptt]\nline = cm108:/dev/hidraw0:2\n",
       "4: the PTT line and port 2FCH use two GPIOs of /dev/hidraw0: one GPIO of a CM108 device "
       "may be wired"},
      {"[ports]\n2FC = cm108:/dev/hidraw0\n[ptt]\nline = cm108:/dev/hidraw0:3\n",
       "4: the PTT line is port 2FCH's key line"},
      {"[ptt]\nline = cm108:auto x\n",
       "2: a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE, "
       "gpio:NAME, cm108:/dev/hidrawN:GPIO, cm108:auto or log:FILE"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    DeviceMap map = parseDeviceMap(c.text, error);
    std::string got;
    if (error) {
      got = std::to_string(error->line) + ": " + error->message;
    } else {
      // Prints the end byte of the lowest address only. A row with a [ptt] section alone keeps the
      // default ports, so this is port 278 with -1. A row that is accepted must leave at least one
      // port wired, or begin() would have nothing to point to.
      got = "end " + std::to_string(map.ports.begin()->second.end) + "; ";
      const PttWiring& ptt = map.ptt;
      // The hold is added only for cycle. tail is the default, so "hold = TAIL" expects the same
      // string as a map without the key.
      got += !ptt.enabled ? "no ptt"
                          : "ptt " + ptt.line.identity() + " mask " + std::to_string(ptt.mask) +
                                " lead " + std::to_string(ptt.leadMs) + " tail " +
                                std::to_string(ptt.tailMs) + (ptt.holdCycle ? " hold cycle" : "");
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// A device line is read as words: a file name never takes in a word of the line; bytes
// that no name can hold are refused, and a message shows map text escaped and cut.
TEST(DeviceMap, ReadsADeviceLineAsWordsAndShowsMapTextSafely) {
  // `nul` is built by count, because a string made from the literal "\0" would be empty. `huge` is
  // longer than the 4096 bytes a value may have: with "log:" before it the value is 100004 bytes.
  const std::string huge(100000, 'A'), nul(1, '\0');
  // Blanks around the '=' of end= do not matter: "end = 0", "end= 7" and "end =9" are all read as
  // an end byte. In "log:k.log= end=1" the first '=' touches the name and stays in it. Quotes take
  // in blanks and even "end=1", but an end= glued to the closing quote is refused. Map text in a
  // message is cut after 60 bytes, with its full length behind: 70 times x shows 60 of them, then
  // "(70 bytes)".
  struct Case {
    // A std::string, as a plain char pointer would end at the NUL. "2FC = log:keys.log" is 18
    // characters, so the NUL after it is at column 19. The byte order mark and "2FC" are separate
    // literals because a hexadecimal escape would take the digits after it as its own.
    std::string text;
    std::string expected;  // "DEVICE end E", "ptt DEVICE", or "LINE: fault"
  } cases[] = {
      {"[ports]\n2FC = log:keys.log end = 0\n", "log:keys.log end 0"},
      {"[ports]\n2FC = log:keys.log end= 7\n", "log:keys.log end 7"},
      {"[ports]\n2FC = log:keys.log end =9\n", "log:keys.log end 9"},
      {"[ports]\n2FC = log:\"a b.log\"\n", "log:a b.log end -1"},
      {"[ports]\n2FC = log:k.log= end=1\n", "log:k.log= end 1"},
      {"[ports]\n2FC = log:k.log = 1\n",
       "2: unexpected \"=1\" after the device (only end=BYTE may follow it); a file name with "
       "blanks is written between double quotes"},
      {"[ports]\n2FC = \"log:end=1.log\" end=2\n", "log:end=1.log end 2"},
      {"[ports]\n2FC = log:keys.log end=1 end=2\n",
       "2: end= is given twice: \"end=1\" and \"end=2\""},
      {"[ports]\n2FC = log:keys.log end = 0 end=0\n",
       "2: end= is given twice: \"end=0\" and \"end=0\""},
      {"[ports]\n2FC = log:keys.log end\n",
       "2: unexpected \"end\" after the device (only end=BYTE may follow it); a file name with "
       "blanks is written between double quotes"},
      {"[ports]\n2FC = log:my keys.log\n",
       "2: unexpected \"keys.log\" after the device (only end=BYTE may follow it); a file name "
       "with blanks is written between double quotes"},
      {"[ports]\n2FC = log:\"a b.log\"end=3\n",
       "2: end= is glued to the quoted name \"log:a b.log\": put a blank between the name and "
       "end="},
      {"[ports]\n2FC = log:\"a b.log\"END = 3\n",
       "2: end= is glued to the quoted name \"log:a b.log\": put a blank between the name and "
       "end="},
      {"[ports]\n2FC = log:\"a b\".endings end=3\n", "log:a b.endings end 3"},
      {"[ports]\n2FC = log:\"keys.log end=1\n",
       "2: a double quote is not closed: \"\"keys.log end=1\""},
      {"[ptt]\nline = log:p.log end=1\n",
       "2: unexpected \"end=1\" after the PTT log (a file name with blanks is written between "
       "double quotes)"},
      {"[ptt]\nline = log:\"p t.log\"\n", "ptt log:p t.log"},
      {"[ptt]\nline = parport:/dev/parport0 bit = 3\n", "ptt parport:/dev/parport0"},
      {"[ports]\n2FC = log:keys.log" + nul + ".evil\n", "2: a NUL byte at column 19"},
      {"[speaker]\n# " + nul + " in a comment\n", "2: a NUL byte at column 3"},
      {"\xEF\xBB\xBF[ports]\n2FC = log:k.log\n", "log:k.log end -1"},
      {"[ports]\n\xEF\xBB\xBF"
       "2FC = raw\n",
       "2: \"\xEF\xBB\xBF"
       "2FC\" is not a port address (hexadecimal, 0 to FFFF)"},
      {"[ports]\n2FC = modem:\x1b[31mred\x7f\n",
       "2: unknown device \"modem:\\x1B[31mred\\x7F\" (serial, parport, gpio, cm108, raw or log)"},
      {"[\x1b]2;title\a]\n",
       "1: unknown section \"[\\x1B]2;title\\x07]\" (speaker, ports, log, safety, timing, ptt, "
       "schedule, message or monitor)"},
      {"[timing]\nloop = " + std::string(70, 'x') + "\n",
       "2: unknown loop \"" + std::string(60, 'x') + "...\" (70 bytes) (clock or cpu)"},
      {"[ports]\n2FC = log:" + huge + "\n", "2: the value is 100004 bytes long, more than 4096"},
      {"[speaker]\n" + huge + " = 1\n", "2: unknown key \"" + std::string(60, 'a') +
                                            "...\" (100000 bytes) in [speaker] (output or "
                                            "record)"},
  };
  for (const Case& c : cases) {
    std::optional<DeviceMapError> error;
    const DeviceMap map = parseDeviceMap(c.text, error);
    std::string got;
    // The order matters: a refused map has no ports, so at() would throw on it. A row that is
    // accepted without a [ptt] section must wire 2FC for the same reason.
    if (error)
      got = std::to_string(error->line) + ": " + error->message;
    else if (map.ptt.enabled)
      got = "ptt " + map.ptt.line.identity();
    else
      got = map.ports.at(0x2FC).identity() + " end " + std::to_string(map.ports.at(0x2FC).end);
    // Only the first 80 bytes of the map are printed on failure, as two rows hold 100000 bytes of
    // filler.
    EXPECT_EQ(got, c.expected) << c.text.substr(0, 80);
  }
}

// A missing file is not a fault: the result is the same wiring as an empty map gives. A file with
// a fault gives no map, and the message starts with the path as it was passed in, then the line.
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

  // The line on stderr holds no byte that a terminal would act on.
  folder.write("DOTWARD.DEV", "[ports]\n\x1b[2J = raw\n");
  // The same path is loaded again after its content was replaced, and `message` is overwritten
  // with the new fault.
  EXPECT_FALSE(loadDeviceMap(path, message));
  // The escape byte has become the four characters \x1B, while "[2J" is printable and stays. The
  // message is escaped once more as a whole before it is returned, and that pass must leave the
  // backslash single.
  EXPECT_EQ(message, path + ":2: \"\\x1B[2J\" is not a port address (hexadecimal, 0 to FFFF)");
}

}  // namespace
}  // namespace dotward::linux_machine
