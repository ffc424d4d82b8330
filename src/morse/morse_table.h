// The Morse table: 52 patterns of ".", "-", " " (letter gap) and "x" (word space).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/keyer.h"

namespace dotward {

// The word space, for every character the table does not name.
inline constexpr int16_t wordSpaceIndex = 36;

void loadMorseTable(RunState& state);

// The pattern index of c (normally one character), by a fixed chain of comparisons.
int16_t lookupIndex(std::string_view c);

}  // namespace dotward
