// First cut; the text entry work replaces it.
#include "settings/text_entry.h"

namespace dotward {

std::string enterText(Keyer&) { return ""; }
void readMessageFile(Keyer&) {}
void writeMessageFile(Keyer&) {}

}  // namespace dotward
