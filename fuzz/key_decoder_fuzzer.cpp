// Terminal input decoding on arbitrary bytes: every key in pollKey's form, nothing left
// undecided at the end, and the same keys however the bytes were split into reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/terminal/key_decoder.h"

using namespace dotward::linux_machine;

namespace {

void checkKey(const std::string& key) {
  if (key.size() == 1 && key[0] != '\0') return;
  if (key.size() == 2 && key[0] == '\0' && key[1] != '\0') return;
  std::abort();
}

std::vector<std::string> decodeAll(std::string_view bytes, std::size_t chunk) {
  KeyDecoder d;
  std::vector<std::string> keys;
  KeyTime now{};
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    feedKeyBytes(d, bytes.substr(at, chunk), now);
    for (std::string k = takeKey(d, now); !k.empty(); k = takeKey(d, now)) keys.push_back(k);
  }
  for (std::string k = takeKeyAtEnd(d); !k.empty(); k = takeKeyAtEnd(d)) keys.push_back(k);
  if (!d.pending.empty()) std::abort();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = data[0] % 7 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> whole = decodeAll(bytes, bytes.size() + 1);
  for (const std::string& k : whole) checkKey(k);
  if (whole.size() > bytes.size()) std::abort();
  if (decodeAll(bytes, chunk) != whole) std::abort();
  return 0;
}
