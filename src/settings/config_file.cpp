/*
 * Moves the settings between memory and DOTWARD.CFG as one run of ten fields told apart only by
 * their position. Loading reads them one at a time into the settings and then derives the port
 * label; saving builds the same ten as a list and writes them as one line. The read order, the
 * table of field names and that list must therefore agree, or values land in the wrong setting.
 */
#include "settings/config_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/error.h"
#include "core/faults.h"
#include "core/numeric.h"
#include "settings/field_line.h"
#include "settings/text_entry.h"

namespace dotward {

void loadConfiguration(Keyer& keyer) {
  readConfiguration(keyer.machine.files, keyer.settings);
  keyer.state.portLabel = portLabelFor(keyer.settings.portAddress);
}

void readConfiguration(FileSystem& files, Settings& s) {
  Fault fault;
  std::unique_ptr<InputFile> file = files.openRead(configFileName, fault);
  if (!file) raiseFault(fault);
  FieldReader reader{*file};
  // The operator's log names the field an error came from; a fault's cause is its own.
  static constexpr const char* fieldNames[] = {
      "the identifier", "the speaker output",    "the sidetone frequency", "the FAST speed",
      "the SLOW speed", "the port address",      "the key-down value",     "the key-up value",
      "the long dash",  "the long dash's length"};
  int field = 0;
  auto named = [&] {
    return std::string(fieldNames[field - 1]) + " (field " + std::to_string(field) + ")";
  };
  // Counts the field before reading it, so `field` is from 1 to 10 whenever named() indexes the
  // table. An error that has no cause yet gets one and is rethrown as the same object: a file of
  // four fields fails on the fifth read, giving "it ends before the SLOW speed (field 5)".
  auto read = [&](ReadKind kind) {
    ++field;
    try {
      return readField(reader, kind);
    } catch (RuntimeError& error) {
      if (error.cause.empty())
        error.cause = std::string(configFileName) + ": " +
                      (error.message == "Input past end of file" ? "it ends before " : "") +
                      named();
      throw;
    }
  };
  auto text = [&] { return std::get<std::string>(read(ReadKind::text)); };
  auto single = [&] { return std::get<float>(read(ReadKind::single)); };
  auto integer = [&] { return std::get<int16_t>(read(ReadKind::integer)); };
  s.identifier = text();
  // A text holds at most maxTextLength characters, the identifier as a typed or read one.
  if (s.identifier.size() > maxTextLength) {
    RuntimeError error = makeError("Out of string space");
    error.cause = std::string(configFileName) + ": " + named() + " is " +
                  std::to_string(s.identifier.size()) + " characters long, more than the " +
                  std::to_string(maxTextLength) + " a text may hold";
    throw error;
  }
  s.speakerOutput = single();
  s.sidetoneFrequency = single();
  s.fastWpm = single();
  s.slowWpm = single();
  s.portAddress = single();
  s.keyDownValue = integer();
  s.keyUpValue = integer();
  s.longDashEnabled = single();
  s.longDashSeconds = single();
}

namespace {

// Both configurationLine and saveConfiguration take their fields from here, so the text shown and
// the file written stay the same.
std::vector<Field> configurationFields(const Settings& s) {
  // A double quote cannot be stored inside the quoted identifier; storableText keeps the
  // field readable and the identifier keyed the same.
  return {storableText(s.identifier),
          s.speakerOutput,
          s.sidetoneFrequency,
          s.fastWpm,
          s.slowWpm,
          s.portAddress,
          s.keyDownValue,
          s.keyUpValue,
          s.longDashEnabled,
          s.longDashSeconds};
}

}  // namespace

std::string configurationLine(const Settings& settings) {
  return fieldLineText(configurationFields(settings));
}

void saveConfiguration(Keyer& keyer) {
  printItem(keyer, "Save this configuration to disk?  DOTWARD.CFG file will be overwritten.",
            Separator::endLine);
  auto answer = promptInput(keyer, "Y for yes   ", {FieldKind::textField}, false, true);
  if (!isYes(answer[0].text)) return;

  Fault fault;
  std::unique_ptr<OutputFile> file = keyer.machine.files.openWrite(configFileName, fault);
  if (!file) raiseFault(fault);
  writeFieldLine(*file, configurationFields(keyer.settings));
  // A failed commit raises here, so the message that the file is updated appears only after the
  // new file has taken its name.
  if (Fault failed = file->commit()) raiseFault(failed);
  file.reset();

  printItem(keyer, "", Separator::endLine);
  printItem(keyer, "DOTWARD.CFG file updated", Separator::endLine);
  printItem(keyer, "", Separator::endLine);
}

std::string portLabelFor(float portAddress) {
  double whole = roundHalfEven(portAddress);
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too. The
  // check must come before the cast, which is undefined for a value that int64_t cannot hold.
  if (!(whole >= -2147483648.0 && whole <= 4294967295.0)) raiseError("Overflow");
  auto value = static_cast<int64_t>(whole);
  // -1 becomes 65535 and shows as 0FFFFH; -40000 is below the 16-bit range, becomes 4294927296 and
  // shows as 0FFFF63C0H.
  if (value < 0) value += value >= -32768 ? 0x10000 : 0x100000000LL;
  char label[16];
  std::snprintf(label, sizeof label, "0%llXH", static_cast<unsigned long long>(value));
  return label;
}

}  // namespace dotward
