#pragma once
// Units that come and go on the simulated line, as in a production fixture: each arrives (its
// device and link appear, or on a fixed line it starts answering), is played until it leaves
// or hangs up, and the next one comes.

#include "sim/UnitOptions.h"

#include <csignal>

namespace flash::sim {

// Runs the units of `options` until the last has left (returns 0), `stop` becomes non-zero
// (returns 0) or the pseudo-terminal cannot be set up or fails (returns 1, told on standard
// error). The first line on standard output is the slave device, once it first exists.
// `pollMask` is the signal mask used while waiting; the stop signals must be blocked outside.
int runFixture(const SimOptions& options, const volatile std::sig_atomic_t& stop,
               const sigset_t& pollMask);

} // namespace flash::sim
