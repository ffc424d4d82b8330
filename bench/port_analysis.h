// Port keying as the key log recorded it: every key-down and key-up period by its kind.
#pragma once

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

enum Kind { dotKind, dashKind, elementGapKind, charGapKind, wordGapKind, kindCount };
const char* const kindNames[kindCount] = {"dot", "dash", "element gap", "character gap",
                                          "word gap"};
// Nominal lengths in dots: the gaps between characters and between words hold, besides the
// character gap itself, the silence that ends the last element (and the word space).
const double kindDots[kindCount] = {1, 3, 1, 3, 9};

struct PortResult {
  double wpm = 0;
  std::string decoded;  // DIR/decoded.txt: the key log as a Morse decoder reads it
  std::vector<double> seconds[kindCount];
  size_t unclassified = 0;
  double startUpSeconds = NAN;
  long speedFactor = -1;
  std::map<std::string, double> run;
};

// The run in DIR (key log DIR/keys.log, keying byte keyDown, release keyUp) at wpm.
PortResult analysePort(double wpm, const std::string& dir, int keyDown, int keyUp);

}  // namespace bench
