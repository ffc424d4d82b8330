// First cut; the keying work replaces it.
#include "keying/devices.h"

#include <cmath>

namespace dotward {

void playTone(Keyer& keyer, float frequency, float duration) {
  if (duration == 0) {
    keyer.machine.tone.stopAll();
    return;
  }
  long n = std::lround(22 * duration);
  if (n <= 0) return;
  long periods = n + n / 2;
  if (periods > 65535) periods = 65535;
  long f = std::lround(frequency);
  keyer.machine.tone.play(static_cast<uint16_t>(1193180 / (f == 0 ? 65535 : f)),
                          static_cast<uint16_t>(periods));
}
void writePort(Keyer& keyer, float address, int16_t value) {
  keyer.machine.port.write(static_cast<uint16_t>(std::lround(address)),
                           static_cast<uint8_t>(value & 0xFF));
}
float timeOfDay(Keyer& keyer) { return keyer.machine.clock.timeOfDay(); }
float elapsedSince(float start, float now) {
  float d = now - start;
  return d < 0 ? d + 86400 : d;
}

}  // namespace dotward
