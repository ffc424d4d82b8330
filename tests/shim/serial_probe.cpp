// Drives the serial keying device: serial_probe TTY ARG... opens TTY as keying first
// would; each ARG is a byte to write, "close" (the device closed), "open" (opened again),
// "ptt=MASK" (a PTT line owns those bits), "ptt1" or "ptt0" (the PTT line set, the other
// lines 0). Exits 0, or 3 after printing the failure's errno text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ports/key_device.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto device = dotward::linux_machine::makeSerialDevice(argv[1]);
  int error = device->open();
  for (int i = 2; i < argc && error == 0; ++i) {
    if (std::strcmp(argv[i], "close") == 0) {
      device->close();
    } else if (std::strcmp(argv[i], "open") == 0) {
      error = device->open();
    } else if (std::strncmp(argv[i], "ptt=", 4) == 0) {
      device->pttMask = static_cast<uint8_t>(std::atoi(argv[i] + 4));
    } else if (std::strncmp(argv[i], "ptt", 3) == 0) {
      error = device->writePtt(argv[i][3] == '1', 0);
    } else {
      error = device->write(0x3FC, static_cast<uint8_t>(std::atoi(argv[i])));
    }
  }
  if (error != 0) {
    std::printf("%s\n", std::strerror(error));
    return 3;
  }
  device->close();
  return 0;
}
