/*
 * Supplies an IoPort whose writes do nothing, handed to callers as the plain interface.
 */
#include "platform/linux/real_machine.h"

namespace dotward::linux_machine {

namespace {
struct NullPort : IoPort {
  void write(uint16_t, uint8_t) override {}
};
}  // namespace

std::unique_ptr<IoPort> makeNullPort() { return std::make_unique<NullPort>(); }

}  // namespace dotward::linux_machine
