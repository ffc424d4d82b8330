// First cut: the built-in defaults with a sample identifier; the configuration file work
// replaces it.
#include "settings/config_file.h"

#include <cmath>
#include <cstdio>

namespace dotward {

void loadConfiguration(Keyer& keyer) {
  keyer.settings.identifier = " TEST";
  keyer.state.portLabel = portLabelFor(keyer.settings.portAddress);
}
void saveConfiguration(Keyer&) {}
std::string portLabelFor(float portAddress) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%XH", static_cast<unsigned>(std::nearbyint(portAddress)));
  return buf;
}

}  // namespace dotward
