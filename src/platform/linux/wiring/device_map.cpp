/*
 * Turns the text of a device map into a DeviceMap, or into the first fault found and its line.
 * parseDeviceMap hands each line, without its comment and outer blanks, to a MapReader, which
 * remembers the current section and passes a key and its value to that section's function from a
 * table. What depends on several keys in [ptt], [schedule] and [monitor] is checked after the last
 * line, since keys and sections come in any order. A failed parse returns an empty DeviceMap
 * without even the default ports, so look at the error before the map.
 */
#include "platform/linux/wiring/device_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/linux/wiring/map_sections.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine {

DeviceMap defaultDeviceMap() {
  DeviceMap map;
  const std::pair<uint16_t, const char*> serial[] = {
      {0x3FC, "/dev/ttyS0"}, {0x2FC, "/dev/ttyS1"}, {0x3EC, "/dev/ttyS2"}, {0x2EC, "/dev/ttyS3"}};
  for (auto [address, tty] : serial) map.ports[address] = PortWiring{PortKind::serial, tty};
  map.ports[0x378] = PortWiring{PortKind::parport, "/dev/parport0"};
  // The second address for parport0: both entries name the same device, so they have one
  // identity().
  map.ports[0x3BC] = PortWiring{PortKind::parport, "/dev/parport0"};
  map.ports[0x278] = PortWiring{PortKind::parport, "/dev/parport1"};
  return map;
}

namespace {

using namespace map_text;
using namespace map_sections;

// `entry` stores one setting in the map and returns "" or the fault. MapReader also compares this
// pointer to tell which section it is in.
struct Section {
  const char* name;
  std::string (*entry)(const Entry&, DeviceMap&);
};
// The unknown-section message lists the names in this order. They must be lower case, as header()
// lowers what it looks up.
const Section sections[] = {
    {"speaker", speakerEntry},   {"ports", portsEntry},     {"log", logEntry},
    {"safety", safetyEntry},     {"timing", timingEntry},   {"ptt", pttEntry},
    {"schedule", scheduleEntry}, {"message", messageEntry}, {"monitor", monitorEntry}};

const Section* findSection(const std::string& name) {
  for (const Section& s : sections)
    if (name == s.name) return &s;
  return nullptr;
}

// The separator goes before each name: none before the first, " or " before the last, ", " before
// the others.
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
  // Set by the first [ports] header, so that a second one adds ports instead of clearing those
  // already read.
  bool portsSeen = false;
  std::map<std::string, int> seen;  // section/key -> line, for duplicates
  int lineNumber = 0;
  int pttHeader = 0;  // the line of the first [ptt], 0 without one

  int scheduleLine = 0;  // the line of the first [schedule] header
  int monitorLine = 0;   // the line of the first [monitor] header

  // "" or what is wrong with a "[name]" line.
  std::string header(const std::string& line) {
    // A lone "[" ends here too, so the line has at least two characters when size() - 2 is taken
    // below.
    if (line.back() != ']') return "a section header ends with ']'";
    const std::string name = lower(trim(line.substr(1, line.size() - 2)));
    section = findSection(name);
    if (!section) {
      const std::string plain = "[" + name + "]";
      // True when shown() did more than add quotes. "sound" is then told as [sound], but a name
      // with an escape byte goes through shown() brackets and all.
      const bool cut = shown(name) != "\"" + name + "\"";
      return "unknown section " + (cut ? shown(plain) : plain) + " (" + sectionNames() + ")";
    }
    if (section->entry == pttEntry && pttHeader == 0) {
      pttHeader = lineNumber;
      map.ptt.enabled = true;
    }
    // A [ports] section replaces the default wiring as a whole.
    if (section->entry == portsEntry && !portsSeen) {
      portsSeen = true;
      map.ports.clear();
    }
    if (section->entry == monitorEntry && monitorLine == 0) {
      monitorLine = lineNumber;
      map.monitor.enabled = true;
    }
    // Only the first header creates the schedule; a repeated one must not wipe the period and
    // offset already read.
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
    // The first '=' divides the line; later ones belong to the value, as in "2FC = log:k.log
    // end=1".
    size_t equals = line.find('=');
    if (equals == std::string::npos) return "expected KEY = VALUE";
    Entry e;
    e.written = trim(line.substr(0, equals));
    e.key = lower(e.written);
    e.value = trim(line.substr(equals + 1));
    // No name or setting is this long (a path is at most PATH_MAX): a corrupted map.
    constexpr size_t longestValue = 4096;
    if (e.value.size() > longestValue)
      return "the value is " + std::to_string(e.value.size()) + " bytes long, more than " +
             std::to_string(longestValue);
    if (!section) return shown(e.written) + " is outside any section";
    if (e.key.empty()) return "a key is missing before '='";
    if (e.value.empty()) return shown(e.written) + " has no value";
    std::string where = std::string(section->name) + "/" + e.key;
    if (section->entry == portsEntry) {
      // Ports are remembered by number, so 3FC and 3fc both become "ports/1020" and count as
      // duplicates.
      uint16_t address;
      if (!parseAddress(e.key, address))
        return shown(e.written) + " is not a port address (hexadecimal, 0 to FFFF)";
      where = "ports/" + std::to_string(address);
    }
    if (auto it = seen.find(where); it != seen.end())
      return shown(e.written) + " is already given on line " + std::to_string(it->second);
    // The checks after the last line also look here for the line of a key to blame.
    seen[where] = lineNumber;
    return section->entry(e, map);
  }
};

}  // namespace

DeviceMap parseDeviceMap(const std::string& text, std::optional<DeviceMapError>& error) {
  error.reset();
  MapReader reader;
  // Editors may start a UTF-8 file with a byte order mark.
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  // The mark is dropped only at the very start; elsewhere its bytes stay part of the line.
  std::stringstream in(text.starts_with(byteOrderMark) ? text.substr(byteOrderMark.size()) : text);
  std::string raw;
  while (std::getline(in, raw)) {
    ++reader.lineNumber;
    // A name with a NUL would be cut there by every system call that takes it.
    if (const size_t nul = raw.find('\0'); nul != std::string::npos) {
      error = DeviceMapError{reader.lineNumber, "a NUL byte at column " + std::to_string(nul + 1)};
      return DeviceMap{};
    }
    std::string line = trim(stripComment(raw));
    if (line.empty()) continue;
    std::string problem = line.front() == '[' ? reader.header(line) : reader.entry(line);
    if (!problem.empty()) {
      error = DeviceMapError{reader.lineNumber, std::move(problem)};
      return DeviceMap{};
    }
  }
  if (std::string problem = pttProblem(reader.map); !problem.empty()) {
    // Blames the `line` key if there is one, else the first [ptt] header.
    const auto it = reader.seen.find("ptt/line");
    error =
        DeviceMapError{it != reader.seen.end() ? it->second : reader.pttHeader, std::move(problem)};
    return DeviceMap{};
  }
  // The assignment is the test: without a problem it leaves `error` empty and reading goes on.
  if ((error = reader.scheduleProblem())) return DeviceMap{};
  if (std::string problem = monitorProblem(reader.map); !problem.empty()) {
    error = DeviceMapError{reader.monitorLine, std::move(problem)};
    return DeviceMap{};
  }
  return reader.map;
}

std::optional<DeviceMap> loadDeviceMap(const std::string& name, std::string& message) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist means the defaults. One that exists but cannot be opened is
    // a fault, so its wiring is not silently replaced.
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
      // The message is made before close(), which may change errno.
      message = name + ": cannot be read (" + std::strerror(errno) + ")";
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // Appending by count keeps NUL bytes in the text, for the parser to report.
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::optional<DeviceMapError> error;
  DeviceMap map = parseDeviceMap(text, error);
  if (error) {
    message = escapedControls(name + ":" + std::to_string(error->line) + ": " + error->message);
    return std::nullopt;
  }
  return map;
}

}  // namespace dotward::linux_machine
