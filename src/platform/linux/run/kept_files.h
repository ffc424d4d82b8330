// Message files kept off the files that keying writes: a W command naming a key log, the
// keying log, the WAV output or the recording would put the message in its place, and
// the lines keyed after it would go to a file no longer there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/wiring/device_map.h"
#include "platform/machine.h"

namespace dotward::linux_machine {

// The files the map names for keying to write.
std::vector<std::string> keyingFiles(const DeviceMap& map);

// `files` as it is, except that a file opened for writing that is one of `keyingFiles`
// (by name, or as the same file under another name) is refused: "Path/File access error",
// with a cause naming the file. A message file the operator names (openWriteNamed) is
// refused as well when it is one of `ownFiles` (the settings, the map, the map's message
// file), or when a symbolic link stands anywhere on its path, the file or a folder of it.
std::unique_ptr<FileSystem> keepingKeyingFiles(std::unique_ptr<FileSystem> files,
                                               std::vector<std::string> keyingFiles,
                                               std::vector<std::string> ownFiles = {});

}  // namespace dotward::linux_machine
