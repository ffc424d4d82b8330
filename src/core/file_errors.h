// The one place where an operating system's file error becomes the system's message.
#pragma once

#include <string>

namespace dotward {

// The message text for an errno value from opening, reading, writing or committing a
// file. The file system reports a missing directory of a path as ENOTDIR ("Path not
// found"), so ENOENT always means the file itself is absent ("File not found"). An
// error without a text of its own gives "Unprintable error".
std::string fileErrorText(int error);

}  // namespace dotward
