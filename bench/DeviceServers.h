#pragma once
// The device servers of the network benchmark: ser2net (RFC 2217) and socat (raw TCP) in front
// of simulated units' pseudo-terminals, and the port a simulated unit serves itself on.

#include "EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flash::bench {

using flash::test::SimUnit;
using flash::test::writeTestFile;

// The port a simulated unit started with --listen-rfc2217 0 or --listen-tcp 0 listens on.
inline int listenPort(SimUnit& sim) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        const QString out = sim.output();
        const qsizetype at = out.indexOf(QLatin1String("listening "));
        const qsizetype end = out.indexOf(QLatin1Char('\n'), at);
        if (at >= 0 && end > at)
            return out.mid(at, end - at).section(QLatin1Char(':'), -1).toInt();
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return 0;
}

// Binds a socket to `port` on the loopback interface (0: a free one), as a server that reuses
// addresses does; the port bound, or 0 when it is taken.
inline int bindLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    socklen_t size = sizeof a;
    int bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        bound = ntohs(a.sin_port);
    ::close(fd);
    return bound;
}

// ser2net serving several devices by RFC 2217 (one process), or socat one by raw TCP.
class DeviceServer {
public:
    ~DeviceServer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }
    // The ports served, in the order of the devices; empty when the server did not listen.
    QList<int> start(bool rfc2217, const QStringList& devices) {
        QList<int> ports;
        QByteArray config;
        for (const QString& device : devices) {
            ports << bindLoopback(0);
            config += QStringLiteral("connection: &unit%1\n"
                                     "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                     "  connector: serialdev,%3,38400n81,local\n")
                          .arg(ports.size())
                          .arg(ports.last())
                          .arg(device)
                          .toUtf8();
        }
        if (rfc2217) {
            const QString file = dir_.filePath(QStringLiteral("ser2net.yaml"));
            writeTestFile(file, config);
            process_.start(QStringLiteral("ser2net"),
                           {QStringLiteral("-n"), QStringLiteral("-c"), file, QStringLiteral("-P"),
                            dir_.filePath(QStringLiteral("pid"))});
        } else {
            process_.start(
                QStringLiteral("socat"),
                {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(ports.first()),
                 QStringLiteral("FILE:%1,raw,echo=0").arg(devices.first())});
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && process_.state() != QProcess::NotRunning) {
            // The last port listens once the server has read its whole configuration.
            if (bindLoopback(ports.last()) == 0)
                return ports;
            process_.waitForFinished(50);
        }
        std::fprintf(stderr, "bench_network: the device server did not start: %s\n",
                     process_.readAllStandardError().constData());
        return {};
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace flash::bench
