/*
 * Keeps one port map for the whole process, with COM1 to COM4 already pointing at a missing device
 * on first use.
 */
#include "TestPorts.h"

namespace flash::test {

PortMap& testPorts() {
    static PortMap ports = [] {
        PortMap isolated;
        for (int n = 1; n <= 4; ++n)
            isolated.set(n, QString::fromLatin1(kNoDevice));
        return isolated;
    }();
    return ports;
}

void isolatePorts() {
    for (int n = 1; n <= 4; ++n)
        testPorts().set(n, QString::fromLatin1(kNoDevice));
}

} // namespace flash::test
