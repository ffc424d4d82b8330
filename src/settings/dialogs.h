// The configuration display and the speed, sidetone and long-dash dialogs.
#pragma once

#include "core/keyer.h"

namespace dotward {

void showConfiguration(Keyer& keyer);
void askSpeeds(Keyer& keyer);
void askSidetone(Keyer& keyer);
void askLongDash(Keyer& keyer);

}  // namespace dotward
