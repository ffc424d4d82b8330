// The device map's sections, each reading its own "key = value" lines; used by the map's
// reader only. Every function returns "" or what is wrong with the line.
#pragma once

#include <string>

#include "platform/linux/wiring/device_map.h"

namespace dotward::linux_machine::map_sections {

// One "key = value" line of a section.
struct Entry {
  std::string written;  // the key as the operator wrote it
  std::string key;      // lower case
  std::string value;
};

std::string speakerEntry(const Entry& e, DeviceMap& map);
std::string portsEntry(const Entry& e, DeviceMap& map);  // the key is a checked address
std::string logEntry(const Entry& e, DeviceMap& map);
std::string safetyEntry(const Entry& e, DeviceMap& map);
std::string timingEntry(const Entry& e, DeviceMap& map);
std::string pttEntry(const Entry& e, DeviceMap& map);
std::string scheduleEntry(const Entry& e, DeviceMap& map);  // map.schedule is set
std::string messageEntry(const Entry& e, DeviceMap& map);
std::string monitorEntry(const Entry& e, DeviceMap& map);

// A file's name where it is the whole value: as written, or between double quotes as on
// a device line ("my rec.wav").
std::string fileName(const std::string& value);

// A key device as [ports] and [ptt] write it: "serial:TTY", "gpio:CHIP:LINE", "log:FILE"...
std::string parseDevice(const std::string& value, PortWiring& port);

// Once the whole map is read: why the [ptt] line cannot be used with the ports.
std::string pttProblem(const DeviceMap& map);
// Once the whole map is read: what [monitor] lacks.
std::string monitorProblem(const DeviceMap& map);

}  // namespace dotward::linux_machine::map_sections
