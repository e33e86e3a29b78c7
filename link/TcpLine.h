#pragma once
// A raw TCP connection to a serial device server ("socket://HOST:PORT") as a port's device (see
// link/LineDevice.h): the bytes go both ways as they are; the rate, framing and control lines
// are the server's own and cannot be set from here.

#include "link/LineDevice.h"
#include "link/TcpConnect.h"
#include "link/WirePace.h"

#include <algorithm>

namespace flash {

class TcpLine : public LineDevice {
public:
    TcpLine(QString host, quint16 port, int connectLimitMs = kConnectLimitMs);
    ~TcpLine() override { close(); }

    // "socket://HOST:PORT", or the name it is to be shown by.
    QString name() const override;
    // The name the port was given by, shown instead of the address's usual spelling.
    void showAs(const QString& name) { shownName_ = name; }
    // A server cannot be looked for without connecting: always true.
    bool exists() const override { return true; }
    // Connects within the time limit; false with the reason (see connectTcp()).
    bool open(QString* reason) override;
    void close() override;
    int descriptor() const override { return fd_; }

    // Changes nothing on the server and answers true: the line keeps the server's settings.
    // The rate given is taken as the line's for the pace (see link/WirePace.h).
    bool setFraming(const Framing&, LineRefusal* refusal) override;
    bool setsFraming() const override { return false; }

    // False once the server has closed the connection or reset it, with the reason.
    bool read(QByteArray& data, QString* reason) override;
    qint64 write(const char* data, qint64 count, QString* reason) override;
    // The connection's unsent bytes (see socketUnsent()), or more: those the server's
    // line has not sent yet at the rate given.
    bool holdsOutput() const override { return true; }
    int unsent() const override { return std::max(socketUnsent(fd_), pace_.behind()); }
    // Reads and drops what has arrived.
    void discardInput() override;
    // Does nothing: what the system has taken for the connection cannot be taken back.
    void discardOutput() override {}
    // The server's lines are not known over raw TCP.
    std::optional<ModemLines> modemLines() const override { return std::nullopt; }
    // Refused: the device server keeps its control lines.
    bool setControlLine(ControlLine line, bool on, QString* reason) override;

private:
    QString host_;
    quint16 port_;
    QString shownName_;
    int connectLimitMs_;
    int fd_ = -1;
    // The connection ended: the reason that reads and writes give from then on.
    QString lost_;
    WirePace pace_;
};

} // namespace flash
