// The blind decoder: reads Morse from a tone's power envelope without knowing what was
// sent (for the window table's text column). An adaptive threshold between the noise and
// the recent peak, marks and spaces measured against an adaptive dot, the keyer's table.
// A squelch keeps it quiet where no tone stands clear of the noise.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace dotward::hearing {

struct BlindDecoder {
  double dotS = 0;            // the dot's length as read so far (0: not yet known)
  std::vector<double> marks;  // the last marks' lengths, for the first estimate
  bool on = false;            // in a mark
  double edgeS = 0;           // time of the last change between mark and space
  bool edgeSeen = false;
  std::string pattern;      // the character being read
  bool spaceSaid = true;    // a word space was given after the last character
  std::vector<float> tail;  // the last hops of the previous window, for smoothing
};

// Reads one window's envelope: `power` a hop apart (`hopS`), the first at audio time
// `startS`, the noise's power per hop `noise`. Returns the characters completed in it.
// `smoothed`: the power is already smoothed over half a dot (a coherent sum at the pitch).
std::string decodeEnvelope(BlindDecoder& d, std::span<const float> power, double startS,
                           double hopS, double noise, bool smoothed = false);

// The hops to sum over for half of the dot read so far.
int smoothingHops(const BlindDecoder& d, double hopS);

}  // namespace dotward::hearing
