/*
 * Makes TCP connections within a time limit and moves bytes over them without blocking.
 * connectTcp() resolves the host, then hands one socket per address to connectOne(), which waits
 * in pollServingEvents() so that the application's events keep running. readSocket() and
 * sendSocket() rely on the non-blocking mode set when the socket is created: "would block" is
 * their normal way to say that nothing more can be done now.
 */
#include "link/TcpConnect.h"

#include "link/DescriptorIo.h"
#include "link/HeldPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flash {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("flash::TcpConnect", text);
}

// "5 s", "0.3 s".
QString seconds(int ms) {
    return tr("%1 s").arg(QString::number(ms / 1000.0, 'g', 3));
}

// Connects the socket `fd` to one address before `deadline` of `clock`; 0, or the error.
int connectOne(int fd, const addrinfo& address, const QElapsedTimer& clock, int limitMs) {
    // On a non-blocking socket EINPROGRESS means that the attempt goes on in the background;
    // another error is final for this address.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    for (;;) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int n = pollServingEvents(p, static_cast<int>(left));
        // An interrupted wait starts again with the time left by the clock, not with the full
        // limit.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ETIMEDOUT;
        // The socket becomes writable when the attempt fails as well as when it succeeds, so the
        // outcome has to be fetched from SO_ERROR, where 0 means connected.
        int err = 0;
        socklen_t size = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
            return errno;
        return err;
    }
}

void setOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

} // namespace

int connectTcp(const QString& host, quint16 port, int limitMs, QString* reason) {
    // Started before the name lookup and shared by all addresses: if the lookup takes 2 of 5 s,
    // the addresses have 3 s between them.
    QElapsedTimer clock;
    clock.start();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &found);
    if (status != 0) {
        if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL)
            *reason = tr("No such host");
        else if (status == EAI_AGAIN) // no name server answered
            *reason = tr("No such host (%1)").arg(QString::fromLocal8Bit(::gai_strerror(status)));
        else if (status == EAI_SYSTEM)
            *reason = systemText(errno);
        else
            *reason = QString::fromLocal8Bit(::gai_strerror(status));
        return -1;
    }
    int err = ETIMEDOUT;
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        // Non-blocking from the start, as connectOne() could not keep its limit if connect()
        // itself waited.
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            err = errno;
            continue;
        }
        err = connectOne(s, *a, clock, limitMs);
        if (err == 0)
            fd = s;
        else
            ::close(s);
        // The addresses share one limit, so after a timeout the rest are not tried; after a
        // refusal, for instance, the next one is.
        if (err == ETIMEDOUT)
            break;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *reason = err == ETIMEDOUT ? tr("Connection timed out after %1").arg(seconds(limitMs))
                                   : systemText(err);
        return -1;
    }
    setOptions(fd);
    return fd;
}

int openConnection(const QString& host, quint16 port, int limitMs, QString* reason) {
    // A station's unit found through this connection: taken on as it is, since a device server
    // may well serve one connection at a time.
    const int held = takeHeldConnection(port);
    return held >= 0 ? held : connectTcp(host, port, limitMs, reason);
}

int socketUnsent(int fd) {
    // Bytes sent but not yet acknowledged are left out: the far end's kernel may hold its
    // acknowledgement back for tens of milliseconds (a delayed ACK), which would count as a
    // block not gone. A server that stops reading still shows: its closed window keeps the
    // bytes unsent. The line's own pace is the device's (link/WirePace.h).
    int queued = 0;
    if (fd < 0)
        return 0;
    // A system without this request makes the call fail, and the wider count of SIOCOUTQ is used;
    // if that fails too, the answer is 0.
    if (::ioctl(fd, SIOCOUTQNSD, &queued) == 0)
        return queued;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

int pollServingEvents(pollfd& p, int limitMs) {
    constexpr int kSliceMs = 50;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Never below 0, since poll() takes a negative time as waiting without end. A limit
        // already used up still gets one immediate look.
        const int left = std::max(limitMs - static_cast<int>(clock.elapsed()), 0);
        const int n = ::poll(&p, 1, std::min(left, kSliceMs));
        // The last slice ends the wait: a limit of 120 ms is polled for about 50, 50 and 20 ms,
        // and the 0 of the third is returned as the timeout.
        if (n != 0 || left <= kSliceMs)
            return n;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
}

QString connectionClosedText() {
    return tr("The connection was closed by the device server");
}

// Reads until the socket is empty or ended. Bytes that came before the end are already in `data`
// when false is returned, so a caller should look at them in that case too.
bool readSocket(int fd, QByteArray& data, QString* reason) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        *reason = n == 0 ? connectionClosedText() : systemText(errno);
        return false;
    }
}

qint64 sendSocket(int fd, const char* data, qint64 count, QString* reason) {
    // Keeps a negative count from turning into a huge size_t.
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(count), MSG_NOSIGNAL);
        // May be fewer than `count`; the caller has to offer the rest again.
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        *reason = systemText(errno);
        return -1;
    }
}

} // namespace flash
