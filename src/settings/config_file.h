// DOTWARD.CFG: loading at start-up and the save dialog of the S command.
#pragma once

#include <string>

#include "core/keyer.h"

namespace dotward {

inline constexpr const char* configFileName = "DOTWARD.CFG";

void loadConfiguration(Keyer& keyer);
void saveConfiguration(Keyer& keyer);

// "0", the address rounded and in upper-case hexadecimal, "H".
std::string portLabelFor(float portAddress);

}  // namespace dotward
