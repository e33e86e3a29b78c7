/*
 * Starts a device server as a child process and finds out by binding, not connecting, when it is
 * ready. Free ports are picked first, written into the server's arguments or configuration, and
 * then probed until the last one is taken or five seconds pass. The chosen ports stay in the
 * object, so an address can be built from them after a successful start.
 */
#include "ServerPrograms.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flash::test {

// The socket is closed before returning, so the number is only a snapshot: nothing reserves the
// port until the server binds it. Any failure gives 0, not just a port in use.
quint16 bindLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind pass over old connections still in TIME_WAIT, while a listening socket still
    // refuses it; listening() depends on that difference.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    quint16 bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

QString servedAt(SimUnit& sim, const QString& kind) {
    const QRegularExpression said(QStringLiteral("listening %1 (\\S+)").arg(kind));
    QRegularExpressionMatch found;
    QDeadlineTimer deadline(5000);
    // qWait keeps the event loop running between looks, so the unit's output can arrive meanwhile.
    while (!(found = said.match(sim.output())).hasMatch() && !deadline.hasExpired())
        QTest::qWait(20);
    if (!found.hasMatch())
        return {};
    return (kind == QLatin1String("tcp") ? QStringLiteral("socket://")
                                         : QStringLiteral("rfc2217://")) +
           found.captured(1);
}

ServerProgram::~ServerProgram() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
}

QList<quint16> ServerProgram::start(Kind kind, const QStringList& devices) {
    ports_.clear();
    if (kind == Kind::RawSocket) {
        ports_ << freePort();
        process_.start(QStringLiteral("socat"),
                       {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(ports_[0]),
                        QStringLiteral("FILE:%1,raw,echo=0").arg(devices.value(0))});
    } else {
        QByteArray config;
        // The port is appended before the entry is formatted, so the size numbers entries from 1:
        // the second device becomes unit2 with the second port.
        for (const QString& device : devices) {
            ports_ << freePort();
            config += QStringLiteral("connection: &unit%1\n"
                                     "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                     "  connector: serialdev,%3,38400n81,local\n")
                          .arg(ports_.size())
                          .arg(ports_.last())
                          .arg(device)
                          .toUtf8();
        }
        const QString file = dir_.filePath(QStringLiteral("ser2net.yaml"));
        writeTestFile(file, config);
        process_.start(QStringLiteral("ser2net"),
                       {QStringLiteral("-n"), QStringLiteral("-c"), file, QStringLiteral("-P"),
                        dir_.filePath(QStringLiteral("pid"))});
    }
    QDeadlineTimer deadline(5000);
    // A server that exits early, or never starts, ends the wait without using up the deadline.
    while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        // The last port listens once the server has read its whole configuration.
        if (listening(ports_.last()))
            return ports_;
        // Serves as the pause between probes, and returns sooner if the process ends.
        process_.waitForFinished(50);
    }
    ports_.clear();
    return {};
}

QString ServerProgram::url(Kind kind) const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(kind == Kind::RawSocket ? QStringLiteral("socket") : QStringLiteral("rfc2217"))
        .arg(ports_.value(0));
}

} // namespace flash::test
