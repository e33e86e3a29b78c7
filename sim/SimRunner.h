#pragma once
// The event loop: moves bytes between the pseudo-terminal and the unit's state machine.

#include "sim/PtyPort.h"
#include "sim/UnitOptions.h"

#include <csignal>

namespace flash::sim {

// Runs until `stop` becomes non-zero (returns 0), the unit hangs up (returns 0 after closing the
// port) or an unrecoverable I/O error occurs (returns 1). `pollMask` is the signal mask used
// while waiting; the stop signals must be blocked outside of it.
int runSimulation(const SimOptions& options, PtyPort& port, const volatile std::sig_atomic_t& stop,
                  const sigset_t& pollMask);

} // namespace flash::sim
