// The configuration display and the speed, sidetone and long-dash dialogs. The dialogs
// begin by ending the line of echoed characters and leave the cursor in column 1 of a
// new row; they store values as typed, checking no ranges.
#pragma once

#include "core/keyer.h"

namespace dotward {

// Prints the settings in force, between two empty lines. With speakerOutput exactly 1 it
// sets portLabel to "Speaker" (which stays) and shows the tone in use.
void showConfiguration(Keyer& keyer);
// The C dialog: both code speeds, then the FAST timing in force at once. A FAST speed of
// 0 raises "Division by zero".
void askSpeeds(Keyer& keyer);
// The F dialog: the typed frequency becomes both the tone in use and the sidetone.
void askSidetone(Keyer& keyer);
// The D dialog: the long dash on (with its length asked) on a yes, off otherwise; the
// length keeps its value when the dash is switched off.
void askLongDash(Keyer& keyer);

}  // namespace dotward
