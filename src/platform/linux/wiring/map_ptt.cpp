// [ptt]: the push-to-talk line, its lead and its tail.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/wiring/map_sections.h"
#include "platform/linux/wiring/map_text.h"

namespace dotward::linux_machine {

using namespace map_text;

namespace {

// [ptt] line: "serial:TTY dtr|rts", "parport:NODE bit=N", "gpio:CHIP:LINE", "gpio:NAME",
// "cm108:NODE[:GPIO]" (NODE a hidraw node or auto) or "log:FILE".
std::string parsePttLine(const std::string& value, PttWiring& ptt) {
  std::vector<std::string> parts;
  // Each failure comes back as text and "" means success, so a caller can pass the result straight
  // on.
  if (std::string problem = deviceWords(value, parts); !problem.empty()) return problem;
  // Without a colon, find gives npos and substr keeps the whole word, so a bare "gpio" still
  // reaches parseDevice and gets its more exact message.
  const std::string kind = parts.empty() ? "" : lower(parts[0].substr(0, parts[0].find(':')));
  const std::string forms =
      "a PTT line is serial:TTY dtr, serial:TTY rts, parport:NODE bit=N, gpio:CHIP:LINE, "
      "gpio:NAME, cm108:/dev/hidrawN:GPIO, cm108:auto or log:FILE";
  // A log is handled before the other kinds so that a stray second word gets the hint about quotes
  // instead of the general list of forms.
  if (kind == "log") {
    if (std::string problem = map_sections::parseDevice(parts[0], ptt.line); !problem.empty())
      return problem;
    if (parts.size() > 1)
      return "unexpected " + shown(parts[1]) +
             " after the PTT log (a file name with blanks is written between double quotes)";
    // A log has no pins to choose from, but the mask must not stay 0, which pttProblem reads as no
    // line given.
    ptt.mask = 1;
    return "";
  }
  // "raw" is a device parseDevice accepts for a port, so it has to be turned away here.
  if (parts.empty() || (kind != "serial" && kind != "parport" && kind != "gpio" && kind != "cm108"))
    return forms;
  if (std::string problem = map_sections::parseDevice(parts[0], ptt.line); !problem.empty())
    return problem;
  if (ptt.line.kind == PortKind::gpio || ptt.line.kind == PortKind::cm108) {
    // parseDevice also takes gpio:CHIP:LINE:BIT; here a BIT of 2 is refused, while 0 equals
    // leaving it out.
    if (parts.size() != 1 || ptt.line.bit != 0) return forms;
    ptt.mask = 1;
    return "";
  }
  // With one word, or three and more, the option stays empty and matches nothing below, so the
  // line ends in the list of forms.
  const std::string option = parts.size() == 2 ? lower(parts[1]) : "";
  if (ptt.line.kind == PortKind::serial && (option == "dtr" || option == "rts")) {
    ptt.mask = option == "dtr" ? 1 : 2;
    return "";
  }
  unsigned bit;
  // The limit of 7 keeps the shift within the eight bits of the mask: bit=3 gives 8 and bit=7
  // gives 128.
  if (ptt.line.kind == PortKind::parport && option.rfind("bit=", 0) == 0 &&
      parseUnsigned(option.substr(4), 7, bit)) {
    ptt.mask = static_cast<uint8_t>(1u << bit);
    return "";
  }
  return forms;
}

}  // namespace

std::string map_sections::pttEntry(const Entry& e, DeviceMap& map) {
  PttWiring& ptt = map.ptt;
  // Any key turns PTT on, even hold alone, which lets pttProblem insist on a line.
  ptt.enabled = true;
  if (e.key == "line") return parsePttLine(e.value, ptt);
  if (e.key == "hold") {
    const std::string hold = lower(e.value);
    if (hold != "tail" && hold != "cycle")
      return "hold is tail (the line follows each key-down) or cycle (held through a whole "
             "cycle): " +
             shown(e.value);
    ptt.holdCycle = hold == "cycle";
    return "";
  }
  const bool lead = e.key == "lead";
  if (!lead && e.key != "tail")
    return "unknown key " + shown(e.key) + " in [ptt] (line, lead, tail or hold)";
  unsigned ms;
  // The limit depends on the key: 600 is refused as a lead but taken as a tail.
  if (!parseUnsigned(e.value, lead ? 500 : 5000, ms))
    return e.key + " is whole milliseconds, 0 to " + (lead ? "500" : "5000") + ": " +
           shown(e.value);
  (lead ? ptt.leadMs : ptt.tailMs) = ms;
  return "";
}

// This compares [ptt] with the ports, so its answer holds only once both have been read.
std::string map_sections::pttProblem(const DeviceMap& map) {
  const PttWiring& ptt = map.ptt;
  if (!ptt.enabled) return "";
  if (ptt.mask == 0) return "[ptt] needs a line (line = serial:TTY rts, for one)";
  if (ptt.line.kind != PortKind::gpio && ptt.line.kind != PortKind::cm108)
    return "";  // a shared serial or parallel port, or log, is fine
  // For gpio the identity includes the line number, so two lines of one chip may be shared out;
  // for cm108 it leaves the GPIO out, so any two pins of one device meet here.
  for (const auto& [port, wiring] : map.ports)
    if (wiring.identity() == ptt.line.identity()) {
      char name[8];
      std::snprintf(name, sizeof name, "%XH", port);
      if (ptt.line.kind == PortKind::cm108 && wiring.line != ptt.line.line)
        return "the PTT line and port " + std::string(name) + " use two GPIOs of " +
               ptt.line.device + ": one GPIO of a CM108 device may be wired";
      return std::string("the PTT line is port ") + name + "'s key line";
    }
  return "";
}

}  // namespace dotward::linux_machine
