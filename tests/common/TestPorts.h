#pragma once
// The port map of the suites: every engine and window a test makes opens its ports through it,
// and the simulated unit and the test lines point their COM numbers at their devices in it.

#include "core/PortMap.h"

namespace flash::test {

PortMap& testPorts();

// Points COM1..COM4 at nothing, so that no test touches the machine's own serial ports.
void isolatePorts();

// A device that does not exist.
inline constexpr char kNoDevice[] = "/nonexistent/tty";

} // namespace flash::test
