// Typed message and identifier, and message files.
#pragma once

#include <string>

#include "core/keyer.h"

namespace dotward {

std::string enterText(Keyer& keyer);
void readMessageFile(Keyer& keyer);
void writeMessageFile(Keyer& keyer);

}  // namespace dotward
