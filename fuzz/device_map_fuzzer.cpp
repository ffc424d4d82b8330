// The device map's reader on arbitrary bytes: no crash; a refused map names a line that
// the text has and says what is wrong, in a short message with no control byte of the
// map's; an accepted one is read the same way twice.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/wiring/device_map.h"

using namespace dotward::linux_machine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<DeviceMapError> error;
  const DeviceMap map = parseDeviceMap(text, error);
  if (error) {
    const long lines = std::count(text.begin(), text.end(), '\n') + 1;
    if (error->line < 1 || error->line > lines || error->message.empty()) std::abort();
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::any_of(error->message.begin(), error->message.end(), control) ||
        error->message.size() > 1000)
      std::abort();
    return 0;
  }
  std::optional<DeviceMapError> again;
  const DeviceMap second = parseDeviceMap(text, again);
  if (again || second.ports.size() != map.ports.size() ||
      second.longestKeyDown != map.longestKeyDown || second.keyingLog != map.keyingLog)
    std::abort();
  for (const auto& [address, port] : map.ports)
    if (port.identity().empty()) std::abort();
  return 0;
}
