// The line editor on arbitrary key scripts (a 0 byte and the next one make an extended
// key), drawn on the simulated screen after some text: the answer stays within 255
// characters, the cursor inside it, and every drawn cell on the screen.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/line_editor.h"
#include "platform/sim/sim_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<std::string> keys;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0 && i + 1 < size) {
      keys.push_back(std::string(1, '\0') + static_cast<char>(data[++i]));
    } else {
      keys.push_back(std::string(1, static_cast<char>(data[i])));
    }
  }

  dotward::AnswerLine line;
  for (const auto& k : keys) {
    dotward::applyKey(line, k);
    if (line.text.size() > dotward::maxAnswerLength || line.cursor > line.text.size()) std::abort();
  }

  dotward::sim::SimMachine sim;
  sim.terminal.endOfInputAtEnd = true;
  dotward::Keyer keyer(sim.machine);
  // Place the prompt anywhere: data[0] rows down, data[1] columns in (up to the pending state).
  for (int r = 0; r < data[0] % 30; ++r) dotward::endLine(keyer);
  dotward::writeText(keyer, std::string(data[1] % 82, '-'));
  for (const auto& k : keys) sim.terminal.typeKey(k);
  try {
    dotward::readAnswerLine(keyer);
  } catch (const dotward::RuntimeError&) {
  } catch (const dotward::ProcessExit&) {
  }
  const auto& s = keyer.console.screen;
  if (s.row < 1 || s.row > dotward::Screen::rows || s.column < 1 ||
      s.column > dotward::Screen::columns + 1)
    std::abort();
  return 0;
}
