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

// The run in DIR (key log DIR/keys.log, keying byte keyDown, release keyUp) at wpm. The
// keyer's gaps are told apart by its key-up writes (one ends an element, the character
// gap writes one more, the word space two more); a log with one key-up write a gap (the
// daemon's) has its gaps told apart by length instead: under 2 dots an element gap, under
// 5 a character gap, else a word gap.
PortResult analysePort(double wpm, const std::string& dir, int keyDown, int keyUp,
                       bool gapsByLength = false);

// The port long dash in DIR's key log: the longest key-down stretch, as the key-down
// lines within it (written once a tick at most, and logged at most every 10 ms) and the
// key-up that ends it, placed among the ticks of the keyer's time of day.
struct DashResult {
  double seconds = NAN;      // first key-down line to the key-up
  long downLines = 0;        // key-down lines within the dash
  double ticks = NAN;        // the dash's length in ticks
  double upAfterEdge = NAN;  // seconds from the tick edge before the key-up to it
  double cpuShare =
      NAN;  // CPU time over wall time, from 0.5 s into the dash to 0.5 s before its end
  std::map<std::string, double> run;
  std::map<std::string, double> reference;  // the run of `dotward_bench reference`
};
DashResult analyseDash(const std::string& dir, int keyDown);

}  // namespace bench
