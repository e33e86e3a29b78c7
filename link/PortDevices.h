#pragma once
// The devices a port map names (see core/PortMap.h), picked by their names: a network port
// ("rfc2217://HOST:PORT", "socket://HOST:PORT") is reached through a serial device server
// (link/Rfc2217Line.h, link/TcpLine.h), any other name is a terminal device (link/SerialLine.h).

#include "link/LineDevice.h"

namespace flash {

class PortMap;

// The device of COMn at every open, read from the map then. A network port's name that is not a
// good one gives a device that cannot be opened, with the reason the name is refused for.
LineOpener portDevices(const PortMap& ports);

} // namespace flash
