// The one place where an operating system's file error becomes the system's message.
#pragma once

#include <string>

namespace dotward {

// The message text for an errno value from opening, reading or writing a file.
std::string fileErrorText(int error);

}  // namespace dotward
