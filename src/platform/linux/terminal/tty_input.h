// Keys from a terminal device in raw mode: its settings saved and put back, bytes read
// without waiting and decoded into keys in pollKey's form. Used by the terminal on a tty
// and by the redirected console when only its output is redirected.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/terminal/key_decoder.h"

namespace dotward::linux_machine {

// The PC keyboard's own buffer: the keys typed while the keyer is busy that wait for it.
// A newer key is never lost for older ones: when it is full the oldest waiting key makes
// room. A key held down fills it with repeats: from `heldKeyRepeats` of one key in a row,
// the repeats waiting fold into one, so that the next other key is taken soon after.
inline constexpr std::size_t typeAheadKeys = 15;
inline constexpr int heldKeyRepeats = 4;

struct TtyInput {
  // Puts the device `fd` in raw mode (no echo, no line editing, no signal keys, no flow
  // control). `resetSequence` is written to `resetFd` when the settings are put back
  // (-1: nothing is written). One raw-mode device at a time.
  TtyInput(int fd, int resetFd, std::string resetSequence);
  // Puts the settings back, as restoreTerminalFromSignal does.
  ~TtyInput();
  TtyInput(const TtyInput&) = delete;
  TtyInput& operator=(const TtyInput&) = delete;

  int fd;
  KeyDecoder decoder;
  bool closed = false;  // the device gave end of input or an error: nothing more comes
  std::deque<std::string> typedAhead;  // keys taken from the decoder by a poll, oldest first
  bool full = false;                   // a key was lost since the buffer last took one
  std::string lastKey;                 // the key read last, and how often in a row
  int lastKeyRepeats = 0;
};

// The monotonic time the decoder reckons with.
KeyTime keyClockNow();

// Never waits: the next key, or "" when none is complete. Every key read waits in the
// buffer of typeAheadKeys; beyond it the oldest are dropped, and `lost` is set for the first
// key dropped since the buffer last had room (the caller's bell, once a burst, not once a
// key). The repeats of a held key fold into one (see heldKeyRepeats): that is no loss.
std::string pollTtyKey(TtyInput& input, bool* lost = nullptr);

// Waits for the next key; nullopt once the input is closed and every key is taken. A
// prompt's keys are taken as they come: nothing read here is dropped.
// `wakeFd` (-1: none) is watched as well; `onWake` is called when it is readable and must
// drain it.
std::optional<std::string> waitTtyKey(TtyInput& input, int wakeFd,
                                      const std::function<void()>& onWake);

// Drops what was typed and not yet taken.
void discardTtyTypeAhead(TtyInput& input);

}  // namespace dotward::linux_machine
