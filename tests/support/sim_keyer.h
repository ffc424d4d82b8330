// A Keyer on the simulated machine, for tests of single operations, and the run-time error
// an operation raises.
#pragma once

#include <string>

#include "core/error.h"
#include "core/keyer.h"
#include "platform/sim/sim_machine.h"

namespace dotward::test {

struct SimKeyer {
  sim::SimMachine sim;
  Keyer keyer{sim.machine};
};

// The message of the run-time error that f raised, or "" when it raised none.
template <typename F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.message;
  }
  return "";
}

}  // namespace dotward::test
