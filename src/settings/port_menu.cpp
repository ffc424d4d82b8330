// First cut; the port menu work replaces it.
#include "settings/port_menu.h"

namespace dotward {

CommandOutcome selectOutputPort(Keyer&) { return CommandOutcome::abandonText; }

}  // namespace dotward
