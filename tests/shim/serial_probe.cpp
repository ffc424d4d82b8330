// Drives the serial keying device: serial_probe TTY BYTE... opens TTY as keying first
// would and writes each byte. Exits 0, or 3 after printing the run-time error's text.
#include <cstdio>
#include <cstdlib>

#include "core/error.h"
#include "platform/linux/key_device.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto device = dotward::linux_machine::makeSerialDevice(argv[1]);
  try {
    device->open();
    for (int i = 2; i < argc; ++i) device->write(0x3FC, static_cast<uint8_t>(std::atoi(argv[i])));
  } catch (const dotward::RuntimeError& error) {
    std::printf("%s\n", error.message.c_str());
    return 3;
  }
  device->close();
  return 0;
}
