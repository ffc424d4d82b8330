// Files by name on this machine.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace dotward::linux_machine {

// Files by name, written beside the target and renamed over it on commit.
std::unique_ptr<FileSystem> makePosixFileSystem();

}  // namespace dotward::linux_machine
