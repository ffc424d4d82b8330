#include "platform/linux/wiring/device_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace dotward::linux_machine {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A comment starts with '#' or ';' at the start of the line or after a blank, so that
// a path such as "keys#1.log" keeps its '#'.
std::string stripComment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == '#' || line[i] == ';') && (i == 0 || isBlank(line[i - 1])))
      return line.substr(0, i);
  }
  return line;
}

// Splits "kind:rest" at the first colon; rest is "" without one.
void splitKind(const std::string& value, std::string& kind, std::string& rest, bool& hasRest) {
  size_t colon = value.find(':');
  hasRest = colon != std::string::npos;
  kind = lower(hasRest ? value.substr(0, colon) : value);
  rest = hasRest ? value.substr(colon + 1) : "";
}

bool parseUnsigned(const std::string& s, unsigned limit, unsigned& out) {
  if (s.empty() || s.size() > 6) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > limit) return false;
  out = v;
  return true;
}

bool parseAddress(const std::string& s, uint16_t& out) {
  std::string t = lower(s);
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') t = t.substr(2);
  if (t.empty() || t.size() > 4) return false;
  unsigned v = 0;
  for (char c : t) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<uint16_t>(v);
  return true;
}

// Parses one speaker output value; returns "" or what is wrong.
std::string parseSpeaker(const std::string& value, SpeakerWiring& speaker) {
  std::string kind, rest;
  bool hasRest;
  splitKind(value, kind, rest, hasRest);
  if (hasRest && rest.empty()) return "\"" + kind + ":\" needs a name after the colon";
  if (kind == "auto" || kind == "silent") {
    if (hasRest) return "\"" + kind + "\" takes no device";
    speaker.kind = kind == "auto" ? SpeakerKind::automatic : SpeakerKind::silent;
  } else if (kind == "alsa") {
    speaker.kind = SpeakerKind::alsa;
  } else if (kind == "pcspkr") {
    speaker.kind = SpeakerKind::pcspkr;
  } else if (kind == "wav") {
    if (!hasRest) return "\"wav\" needs a file: wav:FILE";
    speaker.kind = SpeakerKind::wav;
  } else {
    return "unknown speaker output \"" + value + "\" (auto, alsa, pcspkr, wav:FILE or silent)";
  }
  speaker.device = rest;
  return "";
}

// Splits "DEVICE WORD..." at blanks.
std::vector<std::string> words(const std::string& value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isBlank(value[i])) ++i;
    size_t j = i;
    while (j < value.size() && !isBlank(value[j])) ++j;
    if (j > i) out.push_back(value.substr(i, j - i));
    i = j;
  }
  return out;
}

// Takes a last word "end=BYTE" off `value`; "" or what is wrong with it.
std::string takeEnd(std::string& value, int& end) {
  const size_t blank = value.find_last_of(" \t");
  if (blank == std::string::npos) return "";
  const std::string word = value.substr(blank + 1);
  if (lower(word).rfind("end=", 0) != 0) return "";
  unsigned byte;
  if (!parseUnsigned(word.substr(4), 255, byte))
    return "end= is the byte left on the port at the end, 0 to 255: \"" + word + "\"";
  end = static_cast<int>(byte);
  value = trim(value.substr(0, blank));
  return "";
}

std::string parseDevice(const std::string& value, PortWiring& port);

// A port's device, then optionally " end=BYTE"; a log file's name may hold blanks.
std::string parsePort(const std::string& written, PortWiring& port) {
  std::string value = written;
  if (std::string problem = takeEnd(value, port.end); !problem.empty()) return problem;
  const std::vector<std::string> parts = words(value);
  const bool log = lower(value).rfind("log:", 0) == 0;
  if (!log && parts.size() > 1)
    return "unexpected \"" + parts[1] + "\" after the device (only end=BYTE may follow it)";
  return parseDevice(value, port);
}

std::string parseDevice(const std::string& value, PortWiring& port) {
  std::string kind, rest;
  bool hasRest;
  splitKind(value, kind, rest, hasRest);
  port.device = rest;
  if (kind == "raw") {
    if (hasRest) return "\"raw\" takes no device";
    port.kind = PortKind::raw;
    port.device = "";
    return "";
  }
  if (kind == "serial" || kind == "parport" || kind == "log") {
    if (rest.empty()) return "\"" + kind + "\" needs a device: " + kind + ":PATH";
    port.kind = kind == "serial"    ? PortKind::serial
                : kind == "parport" ? PortKind::parport
                                    : PortKind::log;
    return "";
  }
  if (kind == "gpio") {
    // gpio:CHIP:LINE or gpio:CHIP:LINE:BIT
    std::vector<std::string> parts;
    std::stringstream in(rest);
    std::string part;
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (!rest.empty() && rest.back() == ':') parts.push_back("");
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty())
      return "\"gpio\" needs a chip and a line: gpio:CHIP:LINE or gpio:CHIP:LINE:BIT";
    port.kind = PortKind::gpio;
    port.device = parts[0];
    if (!parseUnsigned(parts[1], 65535, port.line))
      return "GPIO line \"" + parts[1] + "\" is not a line number";
    port.bit = 0;
    if (parts.size() == 3 && !parseUnsigned(parts[2], 7, port.bit))
      return "GPIO bit \"" + parts[2] + "\" is not a bit of the byte (0 to 7)";
    return "";
  }
  return "unknown device \"" + value + "\" (serial, parport, gpio, raw or log)";
}

// One key of [safety]; "" or what is wrong with it.
std::string parseSafety(const std::string& key, const std::string& value, DeviceMap& map) {
  if (key != "longest_key_down")
    return "unknown key \"" + key + "\" in [safety] (longest_key_down)";
  unsigned seconds;
  if (!parseUnsigned(value, 86400, seconds))
    return "longest_key_down is whole seconds, 0 (no limit) to 86400: \"" + value + "\"";
  map.longestKeyDown = seconds;
  return "";
}

// [ptt] line: "serial:TTY dtr|rts", "parport:NODE bit=N", "gpio:CHIP:LINE" or "log:FILE".
std::string parsePttLine(const std::string& value, PttWiring& ptt) {
  const std::vector<std::string> parts = words(value);
  const std::string kind = lower(value.substr(0, value.find(':')));
  const std::string forms =
      "a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE or "
      "log:FILE";
  if (kind == "log") {
    if (std::string problem = parseDevice(value, ptt.line); !problem.empty()) return problem;
    ptt.mask = 1;
    return "";
  }
  if (parts.empty() || (kind != "serial" && kind != "parport" && kind != "gpio")) return forms;
  if (std::string problem = parseDevice(parts[0], ptt.line); !problem.empty()) return problem;
  if (ptt.line.kind == PortKind::gpio) {
    if (parts.size() != 1 || ptt.line.bit != 0) return forms;
    ptt.mask = 1;
    return "";
  }
  const std::string option = parts.size() == 2 ? lower(parts[1]) : "";
  if (ptt.line.kind == PortKind::serial && (option == "dtr" || option == "rts")) {
    ptt.mask = option == "dtr" ? 1 : 2;
    return "";
  }
  unsigned bit;
  if (ptt.line.kind == PortKind::parport && option.rfind("bit=", 0) == 0 &&
      parseUnsigned(option.substr(4), 7, bit)) {
    ptt.mask = static_cast<uint8_t>(1u << bit);
    return "";
  }
  return forms;
}

std::string parsePtt(const std::string& key, const std::string& value, PttWiring& ptt) {
  if (key == "line") return parsePttLine(value, ptt);
  const bool lead = key == "lead";
  if (!lead && key != "tail") return "unknown key \"" + key + "\" in [ptt] (line, lead or tail)";
  unsigned ms;
  if (!parseUnsigned(value, lead ? 500 : 5000, ms))
    return key + " is whole milliseconds, 0 to " + (lead ? "500" : "5000") + ": \"" + value + "\"";
  (lead ? ptt.leadMs : ptt.tailMs) = ms;
  return "";
}

}  // namespace

std::string PortWiring::describe() const {
  std::string name = identity();
  if (auto colon = name.find(':'); colon != std::string::npos) name[colon] = ' ';
  return name;
}

std::string PortWiring::identity() const {
  switch (kind) {
    case PortKind::serial:
      return "serial:" + device;
    case PortKind::parport:
      return "parport:" + device;
    case PortKind::gpio:
      return "gpio:" + device + ":" + std::to_string(line);
    case PortKind::raw:
      return "raw";
    case PortKind::log:
      return "log:" + device;
  }
  return "";
}

DeviceMap defaultDeviceMap() {
  DeviceMap map;
  const std::pair<uint16_t, const char*> serial[] = {
      {0x3FC, "/dev/ttyS0"}, {0x2FC, "/dev/ttyS1"}, {0x3EC, "/dev/ttyS2"}, {0x2EC, "/dev/ttyS3"}};
  for (auto [address, tty] : serial) map.ports[address] = PortWiring{PortKind::serial, tty};
  map.ports[0x378] = PortWiring{PortKind::parport, "/dev/parport0"};
  map.ports[0x3BC] = PortWiring{PortKind::parport, "/dev/parport0"};
  map.ports[0x278] = PortWiring{PortKind::parport, "/dev/parport1"};
  return map;
}

namespace {

// One "key = value" line of a section.
struct Entry {
  std::string written;  // the key as the operator wrote it
  std::string key;      // lower case
  std::string value;
};

// Each section reads its own entries into the map; "" or what is wrong.
std::string speakerEntry(const Entry& e, DeviceMap& map) {
  if (e.key == "output") return parseSpeaker(e.value, map.speaker);
  if (e.key == "record") {
    map.speaker.record = e.value;
    return "";
  }
  return "unknown key \"" + e.key + "\" in [speaker] (output or record)";
}

std::string portsEntry(const Entry& e, DeviceMap& map) {
  uint16_t address;
  parseAddress(e.key, address);  // checked before, for the duplicate check
  PortWiring port;
  std::string problem = parsePort(e.value, port);
  if (problem.empty()) map.ports[address] = port;
  return problem;
}

std::string safetyEntry(const Entry& e, DeviceMap& map) { return parseSafety(e.key, e.value, map); }

std::string pttEntry(const Entry& e, DeviceMap& map) {
  map.ptt.enabled = true;
  return parsePtt(e.key, e.value, map.ptt);
}

std::string logEntry(const Entry& e, DeviceMap& map) {
  if (e.key != "keying") return "unknown key \"" + e.key + "\" in [log] (keying)";
  map.keyingLog = e.value;
  return "";
}

// The busy loop never sleeps, so at real-time priority it would hold a processor from
// every other process for as long as the keyer runs: the map is refused whatever the
// order of the two keys.
std::string timingEntry(const Entry& e, DeviceMap& map) {
  TimingWiring& timing = map.timing;
  const std::string v = lower(e.value);
  if (e.key == "loop") {
    if (v != "clock" && v != "cpu") return "unknown loop \"" + e.value + "\" (clock or cpu)";
    timing.loop = v == "clock" ? SpinKind::clock : SpinKind::cpu;
  } else if (e.key == "priority") {
    if (v != "normal" && v != "realtime")
      return "unknown priority \"" + e.value + "\" (normal or realtime)";
    timing.priority = v == "normal" ? Priority::normal : Priority::realtime;
  } else {
    return "unknown key \"" + e.key + "\" in [timing] (loop or priority)";
  }
  if (timing.loop == SpinKind::cpu && timing.priority == Priority::realtime)
    return "priority = realtime needs loop = clock: the cpu loop never sleeps and at "
           "real-time priority would starve the machine";
  return "";
}

// One key of [schedule]; that the offset lies inside the period, and that a period is
// given at all, is checked once the whole map is read.
std::string scheduleEntry(const Entry& e, DeviceMap& map) {
  SlotSchedule& schedule = *map.schedule;
  const std::string v = lower(e.value);
  unsigned number = 0;
  if (e.key == "period") {
    if (!parseUnsigned(e.value, 86400, number) || number == 0)
      return "period is whole seconds, 1 to 86400: \"" + e.value + "\"";
    schedule.period = static_cast<int32_t>(number);
  } else if (e.key == "offset") {
    if (!parseUnsigned(e.value, 86399, number))
      return "offset is whole seconds, 0 up to less than the period: \"" + e.value + "\"";
    schedule.offset = static_cast<int32_t>(number);
  } else if (e.key == "require_sync") {
    if (v != "yes" && v != "no") return "require_sync is yes or no: \"" + e.value + "\"";
    schedule.requireSync = v == "yes";
  } else if (e.key == "max_error_ms") {
    if (!parseUnsigned(e.value, 60000, number))
      return "max_error_ms is whole milliseconds, 0 to 60000: \"" + e.value + "\"";
    schedule.maxErrorMs = static_cast<int32_t>(number);
  } else {
    return "unknown key \"" + e.key +
           "\" in [schedule] (period, offset, require_sync or max_error_ms)";
  }
  return "";
}

struct Section {
  const char* name;
  std::string (*entry)(const Entry&, DeviceMap&);
};
const Section sections[] = {{"speaker", speakerEntry},  {"ports", portsEntry},   {"log", logEntry},
                            {"safety", safetyEntry},    {"timing", timingEntry}, {"ptt", pttEntry},
                            {"schedule", scheduleEntry}};

const Section* findSection(const std::string& name) {
  for (const Section& s : sections)
    if (name == s.name) return &s;
  return nullptr;
}

std::string sectionNames() {
  std::string names;
  const size_t n = std::size(sections);
  for (size_t i = 0; i < n; ++i)
    names += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + sections[i].name;
  return names;
}

// The map being read, line by line.
struct MapReader {
  DeviceMap map = defaultDeviceMap();
  const Section* section = nullptr;
  bool portsSeen = false;
  std::map<std::string, int> seen;  // section/key -> line, for duplicates
  int lineNumber = 0;
  int pttHeader = 0;  // the line of the first [ptt], 0 without one

  // "" or why the [ptt] section cannot be used with the ports.
  std::string checkPtt() const {
    const PttWiring& ptt = map.ptt;
    if (!ptt.enabled) return "";
    if (ptt.mask == 0) return "[ptt] needs a line (line = serial:TTY rts, for one)";
    if (ptt.line.kind != PortKind::gpio)
      return "";  // a shared serial or parallel port, or log, is fine
    for (const auto& [port, wiring] : map.ports)
      if (wiring.identity() == ptt.line.identity()) {
        char name[8];
        std::snprintf(name, sizeof name, "%XH", port);
        return std::string("the PTT line is port ") + name + "'s key line";
      }
    return "";
  }
  int scheduleLine = 0;  // the line of the first [schedule] header

  // "" or what is wrong with a "[name]" line.
  std::string header(const std::string& line) {
    if (line.back() != ']') return "a section header ends with ']'";
    const std::string name = lower(trim(line.substr(1, line.size() - 2)));
    section = findSection(name);
    if (!section) return "unknown section [" + name + "] (" + sectionNames() + ")";
    if (section->entry == pttEntry && pttHeader == 0) {
      pttHeader = lineNumber;
      map.ptt.enabled = true;
    }
    // A [ports] section replaces the default wiring as a whole.
    if (section->entry == portsEntry && !portsSeen) {
      portsSeen = true;
      map.ports.clear();
    }
    if (section->entry == scheduleEntry && !map.schedule) {
      map.schedule = SlotSchedule{};
      scheduleLine = lineNumber;
    }
    return "";
  }

  // At the end of the map: what [schedule] lacks, at the line to mend; nullopt when whole.
  std::optional<DeviceMapError> scheduleProblem() const {
    if (!map.schedule) return std::nullopt;
    const auto period = seen.find("schedule/period");
    if (period == seen.end())
      return DeviceMapError{scheduleLine, "[schedule] needs a period (whole seconds, 1 to 86400)"};
    const auto offset = seen.find("schedule/offset");
    if (offset != seen.end() && map.schedule->offset >= map.schedule->period)
      return DeviceMapError{offset->second, "offset " + std::to_string(map.schedule->offset) +
                                                " is not less than the period of " +
                                                std::to_string(map.schedule->period) + " s"};
    return std::nullopt;
  }

  // "" or what is wrong with a "key = value" line.
  std::string entry(const std::string& line) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) return "expected KEY = VALUE";
    Entry e;
    e.written = trim(line.substr(0, equals));
    e.key = lower(e.written);
    e.value = trim(line.substr(equals + 1));
    if (!section) return "\"" + e.written + "\" is outside any section";
    if (e.key.empty()) return "a key is missing before '='";
    if (e.value.empty()) return "\"" + e.written + "\" has no value";
    std::string where = std::string(section->name) + "/" + e.key;
    if (section->entry == portsEntry) {
      uint16_t address;
      if (!parseAddress(e.key, address))
        return "\"" + e.written + "\" is not a port address (hexadecimal, 0 to FFFF)";
      where = "ports/" + std::to_string(address);
    }
    if (auto it = seen.find(where); it != seen.end())
      return "\"" + e.written + "\" is already given on line " + std::to_string(it->second);
    seen[where] = lineNumber;
    return section->entry(e, map);
  }
};

}  // namespace

DeviceMap parseDeviceMap(const std::string& text, std::optional<DeviceMapError>& error) {
  error.reset();
  MapReader reader;
  std::stringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    ++reader.lineNumber;
    std::string line = trim(stripComment(raw));
    if (line.empty()) continue;
    std::string problem = line.front() == '[' ? reader.header(line) : reader.entry(line);
    if (!problem.empty()) {
      error = DeviceMapError{reader.lineNumber, std::move(problem)};
      return DeviceMap{};
    }
  }
  if (std::string problem = reader.checkPtt(); !problem.empty()) {
    const auto it = reader.seen.find("ptt/line");
    error =
        DeviceMapError{it != reader.seen.end() ? it->second : reader.pttHeader, std::move(problem)};
    return DeviceMap{};
  }
  if ((error = reader.scheduleProblem())) return DeviceMap{};
  return reader.map;
}

std::optional<DeviceMap> loadDeviceMap(const std::string& name, std::string& message) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return defaultDeviceMap();
    message = name + ": cannot be read (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message = name + ": cannot be read (" + std::strerror(errno) + ")";
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::optional<DeviceMapError> error;
  DeviceMap map = parseDeviceMap(text, error);
  if (error) {
    message = name + ":" + std::to_string(error->line) + ": " + error->message;
    return std::nullopt;
  }
  return map;
}

}  // namespace dotward::linux_machine
