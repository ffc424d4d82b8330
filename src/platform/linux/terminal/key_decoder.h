// Terminal input bytes to keys in pollKey's form: "" for none, one byte for an ordinary
// key, or code 0 followed by the PC scan code for an extended key. Pure: the caller feeds
// the bytes it read with the time it read them and asks for keys with the current time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dotward::linux_machine {

using KeyTime = std::chrono::microseconds;

// A lone Escape is a key only when nothing has followed it for this long; the same delay
// decides every other key left incomplete (an Escape sequence or UTF-8 character cut short).
inline constexpr KeyTime escapeDelay = std::chrono::milliseconds(25);

struct KeyDecoder {
  std::string pending;  // bytes read and not yet taken as keys
  KeyTime lastByteAt{};
  bool discarding = false;  // inside a sequence too long to be a key: dropped to its end
};

// Adds bytes read at `now`.
void feedKeyBytes(KeyDecoder& decoder, std::string_view bytes, KeyTime now);

// The next key, or "" when no complete key is waiting. Sequences it does not know and
// characters the PC character set lacks are dropped whole, never returned as characters.
std::string takeKey(KeyDecoder& decoder, KeyTime now);

// The next key as takeKey gives it, an incomplete one decided at once: for the end of
// input, when nothing more can follow.
std::string takeKeyAtEnd(KeyDecoder& decoder);

// How long until an incomplete key is decided by the delay; nothing when no bytes wait.
std::optional<KeyTime> timeUntilDecided(const KeyDecoder& decoder, KeyTime now);

void clearKeys(KeyDecoder& decoder);

}  // namespace dotward::linux_machine
