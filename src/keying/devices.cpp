/*
 * Turns the keyer's floating-point settings into the integers the machine's devices take, and
 * raises a run-time error for values that do not fit. Each value is rounded half to even before
 * its range is checked, so the limits apply to the rounded number. Faults the tone generator or
 * port returns are raised here as well.
 */
#include "keying/devices.h"

#include "core/error.h"
#include "core/faults.h"
#include "core/numeric.h"
#include "platform/timer.h"

namespace dotward {

namespace {

// Also the largest uint16_t, so a held period count survives the cast in playTone.
constexpr long maxPeriods = 65535;

// True when v, already a whole number, lies in lo..hi (never for NaN).
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

std::string toneFrequencyRefusal(float frequency) {
  const double f = roundHalfEven(frequency);
  if (!within(f, -32768, 32767)) return "Overflow";
  if (f != 0 && f <= 36) return "Illegal function call";
  return "";
}

void playTone(Keyer& keyer, float frequency, float duration) {
  const double f = roundHalfEven(frequency);
  const std::string refused = toneFrequencyRefusal(frequency);
  // Only the overflow is raised at once; the other refusal waits until the duration is converted,
  // so 20 Hz for 3e9 ticks gives "Overflow".
  if (refused == "Overflow") raiseError(refused);
  const double ticks = roundHalfEven(duration);
  if (!within(ticks, -2147483648.0, 2147483647.0)) raiseError("Overflow");
  if (!refused.empty()) raiseError(refused);
  // The sign is tested before rounding: -0.001 would round to 0 and pass.
  if (duration < 0 || ticks > 65535) raiseError("Illegal function call");

  if (duration == 0) {
    keyer.machine.tone.stopAll();
    return;
  }
  long n = static_cast<long>(roundHalfEven(22.0f * duration));
  if (n > maxPeriods) n = maxPeriods;
  if (n == 0) return;
  // At 800 Hz and 21.8/13 ticks, n is 37 and the tone lasts 37 + 18 = 55 periods.
  long periods = n + n / 2;
  if (periods > maxPeriods) periods = maxPeriods;
  const long hertz = f == 0 ? 65535 : static_cast<long>(f);
  if (Fault fault =
          keyer.machine.tone.play(timer::divisorFor(hertz), static_cast<uint16_t>(periods)))
    raiseFault(fault);
}

std::optional<uint16_t> portNumber(float address) {
  double port = roundHalfEven(address);
  if (within(port, -32768, -1)) port += 65536;
  if (!within(port, 0, 65535)) return std::nullopt;
  return static_cast<uint16_t>(port);
}

void writePort(Keyer& keyer, float address, int16_t value) {
  const std::optional<uint16_t> port = portNumber(address);
  if (!port) raiseError("Overflow");
  const auto lowByte = [](int16_t v) {
    return static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
  };
  if (Fault fault =
          keyer.machine.port.write(*port, lowByte(value), lowByte(keyer.settings.keyUpValue)))
    raiseFault(fault);
}

float timeOfDay(Keyer& keyer) { return keyer.machine.clock.timeOfDay(); }

float elapsedSince(float start, float now) {
  const float difference = now - start;
  // Adds a single day, so the readings may be at most one midnight apart: 86399.5 to 0.5 gives 1.
  return difference < 0 ? difference + 86400 : difference;
}

}  // namespace dotward
