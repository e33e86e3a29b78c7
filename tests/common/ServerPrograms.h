#pragma once
// Device servers on the loopback interface for the suites and benchmarks that reach units over
// the network: ser2net (RFC 2217, rfc2217://) or socat (raw TCP, socket://) in front of
// simulated units' pseudo-terminals, the address a simulated unit serves itself at, and the
// loopback ports they use.

#include "EngineFixture.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace flash::test {

// Binds a socket to `port` on the loopback interface (0: a free one), as a server that reuses
// addresses does; the port bound, or 0 when it is taken.
quint16 bindLoopback(quint16 port);
// A TCP port on the loopback interface that nobody uses now.
inline quint16 freePort() {
    return bindLoopback(0);
}
// Whether a server listens on the loopback interface at `port`.
inline bool listening(quint16 port) {
    return bindLoopback(port) == 0;
}

// The address the simulated unit serves itself at ("rfc2217" or "tcp", started with
// --listen-rfc2217 0 or --listen-tcp 0) as a port name; empty when it does not tell one within
// a few seconds.
QString servedAt(SimUnit& sim, const QString& kind);

// ser2net serving devices over RFC 2217 (one process for all), or socat serving one over raw
// TCP; stopped with the object.
class ServerProgram {
public:
    enum class Kind { RawSocket, Rfc2217 };

    ServerProgram() = default;
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;
    ~ServerProgram();

    // Serves `devices` (socat: the first) on free ports; the ports in the order of the devices,
    // none (with why in `error()`) when the server does not listen within a few seconds.
    QList<quint16> start(Kind kind, const QStringList& devices);
    bool start(Kind kind, const QString& device) {
        return !start(kind, QStringList{device}).isEmpty();
    }
    QString error() { return QString::fromLocal8Bit(process_.readAllStandardError()); }
    // The first device's port name.
    QString url(Kind kind) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    QList<quint16> ports_;
};

} // namespace flash::test
