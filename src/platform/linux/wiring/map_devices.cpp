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

// A GPIO chip as libgpiod finds one: "gpiochip0", "0", "/dev/gpiochip0".
bool looksLikeChip(const std::string& name) {
  std::string digits = name;
  if (digits.find('/') != std::string::npos) return true;
  if (digits.rfind("gpiochip", 0) == 0) digits.erase(0, 8);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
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
  if (kind == "cm108") {
    // cm108:NODE or cm108:NODE:GPIO; NODE is a hidraw node or "auto"
    port.kind = PortKind::cm108;
    port.line = 3;  // the pin interfaces wire to PTT
    const size_t colon = rest.rfind(':');
    // No node of /dev has a colon in its name: a second one is a typo the run would wait on.
    if (colon != std::string::npos && rest.find(':') != colon)
      return "\"cm108\" takes a device and at most one GPIO: " + shown(value) +
             " (cm108:/dev/hidrawN:GPIO or cm108:auto:GPIO)";
    if (colon != std::string::npos) {
      const std::string pin = rest.substr(colon + 1);
      port.device = rest.substr(0, colon);
      if (!parseUnsigned(pin, 8, port.line) || port.line == 0)
        return "CM108 GPIO \"" + pin + "\" is not a GPIO of the chip (1 to 8)";
    }
    if (lower(port.device) == "auto") port.device = "auto";
    if (port.device.empty())
      return "\"cm108\" needs a device: cm108:/dev/hidrawN, cm108:/dev/hidrawN:GPIO or "
             "cm108:auto";
    return "";
  }
  if (kind == "gpio") {
    // gpio:CHIP:LINE, gpio:CHIP:LINE:BIT, or gpio:NAME for the line of that name
    std::vector<std::string> parts;
    std::stringstream in(rest);
    std::string part;
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (!rest.empty() && rest.back() == ':') parts.push_back("");
    if (parts.size() > 3 || parts.empty() || parts[0].empty())
      return "\"gpio\" needs a chip and a line, or a line's name: gpio:CHIP:LINE, "
             "gpio:CHIP:LINE:BIT or gpio:NAME";
    port.kind = PortKind::gpio;
    port.bit = 0;
    if (parts.size() == 1) {
      // A chip alone (its name, number or node) would be waited on as a line's name for ever.
      if (looksLikeChip(parts[0]))
        return shown(value) +
               " names a chip without its line: gpio:CHIP:LINE (gpio:" + escapedControls(parts[0]) +
               ":17), or gpio:NAME for a line's name";
      port.device = "";
      port.lineName = parts[0];
      return "";
    }
    port.device = parts[0];
    if (!parseUnsigned(parts[1], 65535, port.line))
      return "GPIO line " + shown(parts[1]) + " is not a line number";
    if (parts.size() == 3 && !parseUnsigned(parts[2], 7, port.bit))
      return "GPIO bit " + shown(parts[2]) + " is not a bit of the byte (0 to 7)";
    return "";
  }
  return "unknown device " + shown(value) + " (serial, parport, gpio, cm108, raw or log)";
}

std::string map_sections::portsEntry(const Entry& e, DeviceMap& map) {
  uint16_t address;
  parseAddress(e.key, address);  // checked before, for the duplicate check
  PortWiring port;
  std::string problem = parsePort(e.value, port);
  if (!problem.empty()) return problem;
  // One report sets every pin of the chip: this keyer drives one GPIO of a CM108.
  for (const auto& [other, wiring] : map.ports)
    if (port.kind == PortKind::cm108 && wiring.identity() == port.identity() &&
        wiring.line != port.line)
      return "two GPIOs of " + port.device + " (" + std::to_string(wiring.line) + " and " +
             std::to_string(port.line) + "): one GPIO of a CM108 device may be wired";
  map.ports[address] = port;
  return "";
}

std::string PortWiring::describe() const {
  if (kind == PortKind::gpio && !lineName.empty())
    return "gpio " + escapedControls(lineName) +
           (device.empty() ? ""
                           : " (" + escapedControls(device) + ":" + std::to_string(line) + ")");
  std::string name = escapedControls(identity());
  if (auto colon = name.find(':'); colon != std::string::npos) name[colon] = ' ';
  if (kind == PortKind::cm108) name += ":" + std::to_string(line);
  if (!chosen.empty()) name += " (auto: " + chosen + ")";
  return name;
}

std::string PortWiring::identity() const {
  switch (kind) {
    case PortKind::serial:
      return "serial:" + device;
    case PortKind::parport:
      return "parport:" + device;
    case PortKind::gpio:
      // A named line is the chip's line once found, so both spellings share one opening.
      if (device.empty()) return "gpio:" + lineName;
      return "gpio:" + device + ":" + std::to_string(line);
    case PortKind::cm108:
      return "cm108:" + device;  // one report sets every pin of the chip
    case PortKind::raw:
      return "raw";
    case PortKind::log:
      return "log:" + device;
  }
  return "";
}

}  // namespace dotward::linux_machine
