// The R dialog on arbitrary file bytes, then W and R of the message it made, then the
// message transmitted on the simulated machine for a few virtual seconds. The message is
// exactly one blank and the bytes up to the first Ctrl-Z without their double quotes, or
// the read fails with "Out of string space" and keeps the old message; a write and a read
// add one blank and a line end; transmission keeps the cursor on the screen and the
// speaker's timeline gapless and within the generator's range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "keying/timing.h"
#include "morse/morse_table.h"
#include "platform/sim/sim_machine.h"
#include "settings/text_entry.h"
#include "transmit/cycle.h"

namespace {

// The message a read of `bytes` gives.
std::string expectedMessage(std::string_view bytes) {
  std::string out(1, ' ');
  for (char c : bytes) {
    if (c == 26) break;
    if (c != '"') out += c;
  }
  return out;
}

// Runs the R dialog on the file `name`; false when it raised "Out of string space", which
// is the only error a file held in memory can give.
bool readBack(dotward::Keyer& keyer, dotward::sim::SimMachine& sim, const std::string& name) {
  sim.terminal.type(name + "\r");
  try {
    dotward::readMessageFile(keyer);
  } catch (const dotward::RuntimeError& error) {
    if (error.message != "Out of string space") std::abort();
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  dotward::sim::SimMachine sim;
  sim.files.writeFile("M.TXT", bytes);
  // Reads of a size that varies with the input, so that a Ctrl-Z or the end falls anywhere
  // in a chunk.
  sim.files.readChunk = 1 + static_cast<long>(size % 61);
  sim.terminal.endOfInputAtEnd = true;
  sim.terminal.keep = 4096;
  sim.tone.keep = 4096;
  dotward::Keyer keyer(sim.machine);
  keyer.state.message = "OLD";

  const std::string expected = expectedMessage(bytes);
  const bool fits = expected.size() <= dotward::maxTextLength;
  if (readBack(keyer, sim, "M.TXT") != fits) std::abort();
  if (keyer.state.message != (fits ? expected : "OLD")) std::abort();
  if (!fits) return 0;

  // W writes the message as one quoted field; R of that file adds a blank and the CR LF.
  sim.terminal.type("Y\rM2.TXT\r");
  dotward::writeMessageFile(keyer);
  if (sim.files.readFile("M2.TXT") != "\"" + expected + "\"\r\n") std::abort();
  const std::string twice = " " + expected + "\r\n";
  const bool twiceFits = twice.size() <= dotward::maxTextLength;
  if (readBack(keyer, sim, "M2.TXT") != twiceFits) std::abort();
  if (keyer.state.message != (twiceFits ? twice : expected)) std::abort();

  // Transmitted on the speaker at speeds quick enough to send a good part of it.
  keyer.settings.fastWpm = 60;
  keyer.settings.slowWpm = 40;
  keyer.state.speedFactor = 1;
  keyer.state.secondsPerLoopBlock = 1e-5f;
  keyer.state.secondsPerLookup = 1e-6f;
  keyer.state.toneFrequency = keyer.settings.sidetoneFrequency;
  dotward::loadMorseTable(keyer.state);
  dotward::recomputeFastTiming(keyer);
  keyer.state.currentText = keyer.state.message;
  sim.world.bound = sim.world.now + 5;
  try {
    dotward::sendText(keyer);
  } catch (const dotward::sim::ScenarioEnd&) {
  }
  const auto& screen = keyer.console.screen;
  if (screen.row < 1 || screen.row > dotward::Screen::rows || screen.column < 1 ||
      screen.column > dotward::Screen::columns + 1)
    std::abort();
  const auto& timeline = sim.tone.timeline;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (timeline[i].periods == 0) std::abort();
    if (i > 0 && timeline[i].start != timeline[i - 1].end) std::abort();
  }
  if (!sim.port.writes.empty()) std::abort();
  return 0;
}
