#pragma once
// The event loop of one unit: moves bytes between the pseudo-terminal and its state machine.

#include "sim/PtyPort.h"
#include "sim/UnitOptions.h"

#include <csignal>
#include <string>

namespace flash::sim {

class NetServer;

enum class UnitEnd {
    Stopped, // `stop` became non-zero
    Left,    // --leave-after-upload: the upload is done and its answer read
    HungUp,  // a hang-up fault hit; the pending output has gone out
    Failed,  // an unrecoverable I/O error (reported on standard error)
};

// Writes one line to standard output and flushes it (what the unit tells: uploads, arrivals).
void printLine(const std::string& line);

// Plays the unit `config` on `port` (and on a client of `net` while one is there) until one of the
// ends above. `uploads` is set to the upload numbers used up: config.uploadsBefore plus this unit's
// uploads, begun or finished. `pollMask` is the signal mask used while waiting; the stop signals
// must be blocked outside of it.
UnitEnd runUnit(const SimOptions& options, const UnitConfig& config, PtyPort& port, NetServer& net,
                unsigned& uploads, const volatile std::sig_atomic_t& stop,
                const sigset_t& pollMask);

} // namespace flash::sim
