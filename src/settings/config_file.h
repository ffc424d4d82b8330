// DOTWARD.CFG: loading at start-up and the save dialog of the S command.
#pragma once

#include <string>

#include "core/keyer.h"

namespace dotward {

inline constexpr const char* configFileName = "DOTWARD.CFG";

// Reads the ten Settings fields from DOTWARD.CFG in the current directory, straight into
// keyer.settings, and sets portLabel. Raises the message of the cause when the file
// cannot be opened or read, and the field reader's errors.
void loadConfiguration(Keyer& keyer);

// Reads DOTWARD.CFG into `settings` as loadConfiguration does, field by field (a field
// read before an error keeps its new value), raising the same errors.
void readConfiguration(FileSystem& files, Settings& settings);

// The S command's dialog: on a yes, replaces DOTWARD.CFG with the settings as they
// stand. The previous file stays whole until the new one is complete on disk; a failure
// raises the message of its cause.
void saveConfiguration(Keyer& keyer);

// The bytes saveConfiguration writes for `settings`.
std::string configurationLine(const Settings& settings);

// "0", the address rounded (a half to the even neighbour) in upper-case hexadecimal
// without leading zeros, "H". A negative address is shown as its 16-bit (below -32768,
// 32-bit) two's complement, as the hexadecimal text rule reads it back; one needing
// more than 32 bits raises "Overflow".
std::string portLabelFor(float portAddress);

}  // namespace dotward
