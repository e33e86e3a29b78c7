/*
 * A port device over a plain TCP connection, built on the socket functions of link/TcpConnect.h.
 * The first loss seen while reading is kept in `lost_`, and from then on read() and write() report
 * it without touching the socket, until close() clears it.
 */
#include "link/TcpLine.h"

#include "core/NetworkAddress.h"

#include <unistd.h>
#include <utility>

namespace flash {

TcpLine::TcpLine(QString host, quint16 port, int connectLimitMs)
    : host_(std::move(host)), port_(port), connectLimitMs_(connectLimitMs) {}

QString TcpLine::name() const {
    if (!shownName_.isEmpty())
        return shownName_;
    return NetworkAddress{NetworkScheme::RawSocket, host_, port_}.toString();
}

bool TcpLine::open(QString* reason) {
    // Drops a former connection along with its loss text and pace, so that a line can be opened
    // again.
    close();
    fd_ = openConnection(host_, port_, connectLimitMs_, reason);
    return fd_ >= 0;
}

void TcpLine::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    lost_.clear();
    pace_.reset();
}

bool TcpLine::setFraming(const Framing& framing, LineRefusal* refusal) {
    // Nothing is sent to the far end: the framing only sets the pace, hence no refusal.
    pace_.setFraming(framing);
    if (refusal)
        *refusal = {};
    return true;
}

bool TcpLine::read(QByteArray& data, QString* reason) {
    if (lost_.isEmpty() && readSocket(fd_, data, &lost_))
        return true;
    *reason = lost_;
    return false;
}

qint64 TcpLine::write(const char* data, qint64 count, QString* reason) {
    if (!lost_.isEmpty()) {
        *reason = lost_;
        return -1;
    }
    const qint64 sent = sendSocket(fd_, data, count, reason);
    pace_.handed(sent);
    return sent;
}

void TcpLine::discardInput() {
    QByteArray dropped;
    // A loss met here is not reported at once; the next read() or write() returns it.
    if (lost_.isEmpty())
        readSocket(fd_, dropped, &lost_);
}

} // namespace flash
