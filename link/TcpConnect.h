#pragma once
// A TCP connection to a serial device server (see core/NetworkAddress.h), and what the network
// devices (link/TcpLine.h, link/Rfc2217Line.h) share on their socket.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct pollfd;

namespace flash {

// The usual time a connection may take to be made.
constexpr int kConnectLimitMs = 5000;

// Connects to `host` (a name, an IPv4 or an IPv6 address) at `port`, trying each of its
// addresses in turn while `limitMs` lasts in all. The socket is non-blocking and close-on-exec,
// without delay for small writes (TCP_NODELAY) and with keep-alive probes. -1 with the reason
// as a device that cannot be opened gets it: "Connection refused", "No such host" (the name
// does not resolve; with the resolver's words when no name server answered), "No route to host",
// "Connection timed out after 5 s". The name itself is looked up by the system's resolver, which
// has its own time limits.
int connectTcp(const QString& host, quint16 port, int limitMs, QString* reason);

// The connection to `port` handed on by the process that started this one (see
// link/HeldPort.h), else a new one made by connectTcp().
int openConnection(const QString& host, quint16 port, int limitMs, QString* reason);

// The bytes written to `fd` that the system has not sent yet (SIOCOUTQNSD; SIOCOUTQ, which
// also counts those not acknowledged yet, where the system lacks it).
int socketUnsent(int fd);

// Appends what has arrived on the connection `fd` to `data`. False when the connection has
// ended: "The connection was closed by the device server", or the system's text (a reset).
bool readSocket(int fd, QByteArray& data, QString* reason);

// Sends what the connection takes now: the count (0 when it has no room), or -1 with the
// system's reason. Never raises SIGPIPE.
qint64 sendSocket(int fd, const char* data, qint64 count, QString* reason);

// poll() on `p` for up to `limitMs`, in slices of 50 ms with the application's events passed
// between them: a stop (a signal handled in the event loop) or a window is not kept waiting
// for the whole limit of a connection or an answer.
int pollServingEvents(pollfd& p, int limitMs);

// The text of a connection that ended from the far side.
QString connectionClosedText();

} // namespace flash
