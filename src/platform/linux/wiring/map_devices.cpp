// [ports]: the device behind each port address, and how a device is named.
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/wiring/map_sections.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine {

using namespace map_text;

namespace {

// A port's device, then optionally "end=BYTE", as words: a file name never takes in a
// word of the line, and one with blanks is written between double quotes.
std::string parsePort(const std::string& written, PortWiring& port) {
  std::vector<std::string> parts;
  if (std::string problem = deviceWords(written, parts); !problem.empty()) return problem;
  if (parts.empty()) return "a device is missing";
  if (std::string problem = map_sections::parseDevice(parts[0], port); !problem.empty())
    return problem;
  std::string endWord;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& word = parts[i];
    if (lower(word).rfind("end=", 0) != 0) {
      std::string problem =
          "unexpected " + shown(word) + " after the device (only end=BYTE may follow it)";
      if (port.kind == PortKind::log)
        problem += "; a file name with blanks is written between double quotes";
      return problem;
    }
    if (!endWord.empty()) return "end= is given twice: " + shown(endWord) + " and " + shown(word);
    endWord = word;
    unsigned byte;
    if (!parseUnsigned(word.substr(4), 255, byte))
      return "end= is the byte left on the port at the end, 0 to 255: " + shown(word);
    port.end = static_cast<int>(byte);
  }
  return "";
}

}  // namespace

std::string map_sections::parseDevice(const std::string& value, PortWiring& port) {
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
      return "GPIO line " + shown(parts[1]) + " is not a line number";
    port.bit = 0;
    if (parts.size() == 3 && !parseUnsigned(parts[2], 7, port.bit))
      return "GPIO bit " + shown(parts[2]) + " is not a bit of the byte (0 to 7)";
    return "";
  }
  return "unknown device " + shown(value) + " (serial, parport, gpio, raw or log)";
}

std::string map_sections::portsEntry(const Entry& e, DeviceMap& map) {
  uint16_t address;
  parseAddress(e.key, address);  // checked before, for the duplicate check
  PortWiring port;
  std::string problem = parsePort(e.value, port);
  if (problem.empty()) map.ports[address] = port;
  return problem;
}

std::string PortWiring::describe() const {
  std::string name = escapedControls(identity());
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

}  // namespace dotward::linux_machine
