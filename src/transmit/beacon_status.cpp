/*
 * Composes the one-line status for a part of the cycle and hands it to the machine's supervisor.
 * The line is built anew from settings and state at each call, so it shows the output and speeds
 * in force when the part begins.
 */
#include "transmit/beacon_status.h"

#include <cmath>
#include <cstdio>

namespace dotward {

namespace {

constexpr std::size_t longestText = 60;

// A speed as the operator typed it: 13, 12.5, 0.75.
std::string speedText(float wpm) {
  char text[32];
  // Six significant digits without trailing zeros: 0.1 held as a float prints as 0.1, not
  // 0.100000001.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(wpm));
  return text;
}

// The text in quotes, as the service manager can show it whatever the console's bytes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < longestText; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  }
  // Exactly 60 characters are shown without dots; 61 become the first 60 and "...".
  if (text.size() > longestText) out += "...";
  return out + "\"";
}

}  // namespace

std::string beaconStatus(const Keyer& keyer, CyclePart part, long cycle) {
  const Settings& s = keyer.settings;
  std::string text = "cycle " + std::to_string(cycle) + ": ";
  // There is no default, so a new part needs its own case, or the line names nothing.
  switch (part) {
    case CyclePart::message:
      text += "the message " + quoted(keyer.state.message);
      break;
    case CyclePart::identifier:
      text += "the identifier " + quoted(s.identifier);
      break;
    case CyclePart::longDash:
      text += "the long dash of " + speedText(s.longDashSeconds) + " s";
      break;
  }
  text += s.speakerOutput != 0 ? " on the speaker" : " to port " + keyer.state.portLabel;
  text += " at " + speedText(s.fastWpm) + " WPM (slow " + speedText(s.slowWpm) + ")";
  return text;
}

void tellSupervisor(Keyer& keyer, CyclePart part, long cycle) {
  keyer.machine.supervisor.status(beaconStatus(keyer, part, cycle));
}

}  // namespace dotward
