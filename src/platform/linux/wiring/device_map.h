// The machine's wiring: which device stands behind each port address and where the
// speaker's sound goes, read from the optional device map DOTWARD.DEV.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace dotward::linux_machine {

inline constexpr const char* deviceMapName = "DOTWARD.DEV";

enum class SpeakerKind { automatic, alsa, pcspkr, wav, silent };

struct SpeakerWiring {
  SpeakerKind kind = SpeakerKind::automatic;
  std::string device;  // the PCM, event device or WAV file; "" for the default
  std::string record;  // "" or a WAV file that also gets every tone
};

enum class PortKind { serial, parport, gpio, raw, log, cm108 };

// One device behind a port address.
struct PortWiring {
  PortKind kind = PortKind::log;
  std::string device;      // the tty, ppdev node, GPIO chip, hidraw node ("auto") or log file
  unsigned line = 0;       // GPIO line offset; a CM108's GPIO number, 1 to 8
  std::string lineName{};  // a GPIO line given by its name: `device` "" until it is found
  std::string chosen{};    // how cm108:auto was found ("the only CM108-family device present")
  unsigned bit = 0;        // which bit of the byte the GPIO line follows
  int end = -1;            // " end=N": the byte written at every end; -1 for the key-up value
  // Names the physical device, so that two addresses wired to it share one opening.
  std::string identity() const;
  // The device as the operator's messages name it: "serial /dev/ttyS1", "gpio gpiochip0:17",
  // "gpio GPIO17 (gpiochip0:17)" once a named line is found, "cm108 /dev/hidraw0:3",
  // "cm108 /dev/hidraw0:3 (auto: ...)" once cm108:auto is found.
  std::string describe() const;
};

// How the spin loop spends an iteration: a fixed time on the monotonic clock, or the
// processor's own busy loop.
enum class SpinKind { clock, cpu };
enum class Priority { normal, realtime };

struct TimingWiring {
  SpinKind loop = SpinKind::clock;
  // realtime only with the clock loop; unset, the default for how the keyer was started
  std::optional<Priority> priority;
};

// [ptt]: a line raised `leadMs` before the first key-down (or audible tone) and dropped
// `tailMs` after the last key-up; with `holdCycle` (hold = cycle) held from the first
// key-down until the keyer waits (a slot, a dialog) or ends. `line.kind` is serial,
// parport, gpio, cm108 or log; `mask` is the bit of the device's byte the line owns (serial:
// 1 DTR, 2 RTS; parport: the data bit; gpio, cm108 and log: 1).
struct PttWiring {
  bool enabled = false;
  PortWiring line;
  uint8_t mask = 0;
  unsigned leadMs = 50;
  unsigned tailMs = 500;
  bool holdCycle = false;
};

// [monitor]: a receiver's audio that the keying is heard in, and where the verdicts go.
enum class CaptureKind { alsa, fifo, wav };
struct MonitorWiring {
  bool enabled = false;  // a [monitor] section was given (it must name an input)
  CaptureKind kind = CaptureKind::alsa;
  std::string device;        // the capture PCM, the FIFO or the recording
  unsigned rate = 8000;      // a FIFO's samples per second
  unsigned pitchHz = 0;      // 0: searched
  int delayMs = -1;          // the receive chain's latency; -1: searched
  std::string log;           // "" or the CSV window table, appended
  std::string metrics;       // "" or the last verdict in the Prometheus text format
  unsigned unheard = 3;      // keyed windows not heard in a row before the alarm
  bool carrierStop = false;  // carrier = stop: a carrier alarm ends the keyer, unkeyed
  // "alsa default", "fifo /run/sdr.fifo at 8000 Hz", "wav day.wav".
  std::string describe() const;
};

struct DeviceMap {
  SpeakerWiring speaker;
  TimingWiring timing;
  std::map<uint16_t, PortWiring> ports;
  std::string keyingLog;  // "" or a file that logs every port write
  // [safety]: seconds a port may stay key-down before the guardian releases it and ends
  // the keyer; 0 for no limit.
  double longestKeyDown = 0;
  PttWiring ptt;
  // [schedule]: the UTC time slots the cycle keeps; none for the free-running cycle.
  std::optional<SlotSchedule> schedule;
  // [message] file: read at start-up as the R command reads a message file; "" for none.
  std::string messageFile;
  MonitorWiring monitor;
};

// The wiring without a device map: speaker auto, the serial ports' modem-control
// registers on ttyS0 to ttyS3, the printer ports' data registers on parport0 and 1.
DeviceMap defaultDeviceMap();

// A malformed map: the line (1-based) and what is wrong with it.
struct DeviceMapError {
  int line = 0;
  std::string message;
};

// Parses the text of a device map. Sections not given keep the defaults, except that a
// [ports] section replaces the default port wiring as a whole.
DeviceMap parseDeviceMap(const std::string& text, std::optional<DeviceMapError>& error);

// Reads `name` when it exists (the defaults when it does not). On a malformed or
// unreadable map returns nullopt with `message` naming the file, the line and the fault.
std::optional<DeviceMap> loadDeviceMap(const std::string& name, std::string& message);

}  // namespace dotward::linux_machine
