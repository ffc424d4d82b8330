/*
 * Builds a text from typed lines and moves the message between the keyer and disk. The dialogs ask
 * through askText, and failures leave as raised errors. Reading is split in two: readMessageText
 * does the file work without a Keyer, and readMessageFile adds the prompt and stores the result.
 */
#include "settings/text_entry.h"

#include <memory>

#include "core/console.h"
#include "core/error.h"
#include "core/faults.h"
#include "settings/field_line.h"

namespace dotward {

namespace {

constexpr char ctrlZ = 26;

std::string askText(Keyer& keyer, const char* prompt, bool questionMark) {
  return promptInput(keyer, prompt, {FieldKind::textField}, questionMark, false)[0].text;
}

// A name the operator left empty names no file at all.
std::string askFileName(Keyer& keyer, const char* prompt) {
  std::string name = askText(keyer, prompt, true);
  if (name.empty()) raiseError("Bad file name or number");
  return name;
}

// The 1 counts the blank put before the line, so a text of exactly maxTextLength still passes.
void appendLine(std::string& text, const std::string& line) {
  if (text.size() + 1 + line.size() > maxTextLength) raiseError("Out of string space");
  text += ' ';
  text += line;
}

}  // namespace

std::string enterText(Keyer& keyer) {
  std::string result;
  clearScreen(keyer);
  for (;;) {
    printItem(keyer, "Enter text (up to three lines); use \\ instead of commas",
              Separator::endLine);
    const std::string line = askText(keyer, "", false);
    const std::string more = askText(keyer, "MORE? (Y FOR YES) ", false);
    // A yes adds even an empty line, as a lone blank; an empty last line adds nothing. "CQ", yes,
    // "TEST", no gives " CQ TEST".
    if (isYes(more)) {
      appendLine(result, line);
      continue;
    }
    if (!line.empty()) appendLine(result, line);
    return result;
  }
}

void readMessageFile(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  const std::string name =
      askFileName(keyer, "File name (include path if not in current directory)");
  // Assigned only once the whole file has been read, so an error leaves the old message in force.
  keyer.state.message = readMessageText(keyer.machine.files, name);
}

std::string readMessageText(FileSystem& files, const std::string& name) {
  if (name.empty()) raiseError("Bad file name or number");
  Fault fault;
  std::unique_ptr<InputFile> file = files.openRead(name, fault);
  if (!file) raiseFault(fault);
  // This blank counts towards the limit, leaving room for 32766 characters from the file.
  std::string text(1, ' ');
  char chunk[4096];
  for (;;) {
    const long count = file->read(chunk, sizeof chunk, fault);
    if (count < 0) raiseFault(fault);
    if (count == 0) break;
    // The break below leaves only the chunk loop, so this flag carries the end of the text out of
    // the byte loop.
    bool ended = false;
    for (long i = 0; i < count && !ended; ++i) {
      if (chunk[i] == ctrlZ) {
        ended = true;
      } else if (chunk[i] != '"') {
        if (text.size() == maxTextLength) {
          RuntimeError error = makeError("Out of string space");
          error.cause = name + ": gives a message longer than the " +
                        std::to_string(maxTextLength) + " characters a text may hold";
          throw error;
        }
        text += chunk[i];
      }
    }
    if (ended) break;
  }
  return text;
}

void writeMessageFile(Keyer& keyer) {
  printItem(keyer, "", Separator::endLine);
  if (!isYes(askText(keyer, "Write current message to disk? (Y for yes)", false))) return;
  printItem(keyer, "", Separator::endLine);
  const std::string name = askFileName(keyer, "Enter filename");
  Fault fault;
  std::unique_ptr<OutputFile> file = keyer.machine.files.openWriteNamed(name, fault);
  if (!file) raiseFault(fault);
  writeFieldLine(*file, {Field{keyer.state.message}});
  // Reached only when the whole line was written, since writeFieldLine raises on a failed write.
  if (Fault failed = file->commit()) raiseFault(failed);
}

}  // namespace dotward
