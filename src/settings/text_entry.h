// Typed message and identifier, and message files.
#pragma once

#include <cstddef>
#include <string>

#include "core/keyer.h"

namespace dotward {

// The longest text the system holds; a longer one raises "Out of string space".
inline constexpr std::size_t maxTextLength = 32767;

// The N and I dialog: lines typed until MORE is not answered with a yes, each behind one
// blank. Returns the text; changes nothing itself.
std::string enterText(Keyer& keyer);

// The R dialog: the named file's bytes behind one blank, double quotes dropped, up to the
// end or the first Ctrl-Z, become the message. A file that cannot be read is fatal.
void readMessageFile(Keyer& keyer);

// The message the file `name` holds, read as the R dialog reads it, with its errors.
std::string readMessageText(FileSystem& files, const std::string& name);

// The W dialog: on a yes, the message is written to the named file as one field line and
// committed. A file that cannot be written is fatal; the previous file is then left as is.
void writeMessageFile(Keyer& keyer);

}  // namespace dotward
