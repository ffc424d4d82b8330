// [monitor]: the receiver's audio the keying is heard in, and where the verdicts go.
#include <string>

#include "platform/linux/wiring/map_sections.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine {

using namespace map_text;

namespace {

constexpr unsigned lowestRate = 4000, highestRate = 192000;
constexpr const char* inputForms = "alsa:DEVICE, fifo:PATH[:RATE] or wav:FILE";

// "fifo:PATH[:RATE]": the rate is a last ":digits" outside the quotes of a quoted path, so
// that a path may hold colons ("fifo:\"/run/a:b\":16000").
std::string parseFifo(const std::string& rest, MonitorWiring& monitor) {
  std::string path = rest, rate;
  if (!rest.empty() && rest.front() == '"') {
    const size_t close = rest.find('"', 1);
    if (close == std::string::npos) return "a double quote is not closed: " + shown(rest);
    path = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || after.size() == 1))
      return "unexpected " + shown(after) + " after the FIFO's name (fifo:PATH:RATE)";
    if (!after.empty()) rate = after.substr(1);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    const std::string tail = rest.substr(colon + 1);
    if (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos) {
      path = rest.substr(0, colon);
      rate = tail;
    }
  }
  if (path.empty()) return "\"fifo\" needs a file: fifo:PATH[:RATE]";
  if (!rate.empty()) {
    unsigned hz;
    if (!parseUnsigned(rate, highestRate, hz) || hz < lowestRate)
      return "a FIFO's rate is whole samples per second, " + std::to_string(lowestRate) + " to " +
             std::to_string(highestRate) + ": " + shown(rate);
    monitor.rate = hz;
  }
  monitor.device = path;
  return "";
}

std::string parseInput(const std::string& value, MonitorWiring& monitor) {
  std::string kind, rest;
  bool hasRest;
  splitKind(value, kind, rest, hasRest);
  if (kind == "alsa") {
    if (hasRest && rest.empty()) return "\"alsa:\" needs a device after the colon";
    monitor.kind = CaptureKind::alsa;
    monitor.device = hasRest ? rest : "default";
    return "";
  }
  if (kind == "fifo") {
    monitor.kind = CaptureKind::fifo;
    return parseFifo(rest, monitor);
  }
  if (kind == "wav") {
    if (rest.empty()) return "\"wav\" needs a file: wav:FILE";
    monitor.kind = CaptureKind::wav;
    monitor.device = map_sections::fileName(rest);
    return "";
  }
  return "unknown input " + shown(value) + " (" + inputForms + ")";
}

}  // namespace

std::string MonitorWiring::describe() const {
  switch (kind) {
    case CaptureKind::alsa:
      return "alsa " + device;
    case CaptureKind::fifo:
      return "fifo " + device + " at " + std::to_string(rate) + " Hz";
    case CaptureKind::wav:
      break;
  }
  return "wav " + device;
}

std::string map_sections::monitorEntry(const Entry& e, DeviceMap& map) {
  MonitorWiring& monitor = map.monitor;
  monitor.enabled = true;
  const std::string v = lower(e.value);
  unsigned number = 0;
  if (e.key == "input") return parseInput(e.value, monitor);
  if (e.key == "pitch") {
    if (v == "auto") {
      monitor.pitchHz = 0;
    } else if (!parseUnsigned(e.value, 1500, number) || number < 300) {
      return "pitch is auto or whole hertz, 300 to 1500: " + shown(e.value);
    } else {
      monitor.pitchHz = number;
    }
  } else if (e.key == "delay") {
    if (v == "auto") {
      monitor.delayMs = -1;
    } else if (!parseUnsigned(e.value, 60000, number)) {
      return "delay is auto or whole milliseconds, 0 to 60000: " + shown(e.value);
    } else {
      monitor.delayMs = static_cast<int>(number);
    }
  } else if (e.key == "log") {
    monitor.log = fileName(e.value);
  } else if (e.key == "metrics") {
    monitor.metrics = fileName(e.value);
  } else if (e.key == "unheard") {
    if (!parseUnsigned(e.value, 1000, number) || number == 0)
      return "unheard is a count of windows, 1 to 1000: " + shown(e.value);
    monitor.unheard = number;
  } else if (e.key == "carrier") {
    if (v != "stop" && v != "say")
      return "carrier is say (the alarm is told) or stop (it also ends the keyer, unkeyed): " +
             shown(e.value);
    monitor.carrierStop = v == "stop";
  } else {
    return "unknown key " + shown(e.key) +
           " in [monitor] (input, pitch, delay, log, metrics, unheard or carrier)";
  }
  return "";
}

std::string map_sections::monitorProblem(const DeviceMap& map) {
  if (map.monitor.enabled && map.monitor.device.empty())
    return std::string("[monitor] needs an input (") + inputForms + ")";
  if (map.monitor.enabled && !map.monitor.log.empty() && map.monitor.log == map.monitor.metrics)
    return "[monitor] log and metrics are the same file " + shown(map.monitor.log);
  return "";
}

}  // namespace dotward::linux_machine
