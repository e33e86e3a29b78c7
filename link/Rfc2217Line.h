#pragma once
// A serial device server's port reached by its COM port control (RFC 2217,
// "rfc2217://HOST:PORT") as a port's device (see link/LineDevice.h): the loader sets the
// server's rate, framing and handshake, and the server tells its modem lines.
//
// On open the device offers binary transmission both ways and the COM port control at once,
// without waiting for the server to ask (servers refuse a client that only answers), and
// answers the server's negotiation: what it offered is confirmed once, anything else refused.
// Data bytes 255 go doubled (IAC IAC) both ways; the server's commands and subnegotiations are
// taken out of the received data, also when they arrive split over several reads.
//
// Settings wait for the server's answer for a while (2 s by default), reading what comes
// meanwhile; received data read during that wait is handed over by the next read().

#include "link/LineDevice.h"
#include "link/TcpConnect.h"
#include "link/TelnetStream.h"
#include "link/WirePace.h"

#include <QStringList>
#include <bitset>
#include <map>
#include <utility>

namespace flash {

class Rfc2217Line : public LineDevice {
public:
    static constexpr int kAnswerLimitMs = 2000;

    Rfc2217Line(QString host, quint16 port, int connectLimitMs = kConnectLimitMs,
                int answerLimitMs = kAnswerLimitMs);
    ~Rfc2217Line() override { close(); }

    // "rfc2217://HOST:PORT", or the name it is to be shown by.
    QString name() const override;
    // The name the port was given by, shown instead of the address's usual spelling.
    void showAs(const QString& name) { shownName_ = name; }
    // A server cannot be looked for without connecting: always true.
    bool exists() const override { return true; }
    // Connects within the time limit and starts the negotiation; false with the reason (see
    // connectTcp()).
    bool open(QString* reason) override;
    void close() override;
    int descriptor() const override { return fd_; }

    // Sends rate, data bits, parity, stop bits and the RTS/CTS handshake, then waits for the
    // server's answers. A setting answered with another value is refused ("The device does not
    // take 57600 baud"); one the server leaves unanswered is taken as set, with a warning.
    bool setFraming(const Framing& framing, LineRefusal* refusal) override;

    // False once the server has closed the connection or reset it, with the reason; the data
    // that came before is appended all the same.
    bool read(QByteArray& data, QString* reason) override;
    // The caller's bytes taken (0 while the server has asked to suspend the flow). The second
    // byte of a doubled 255 that the connection did not take waits in the device and leaves
    // first at the next write or read.
    qint64 write(const char* data, qint64 count, QString* reason) override;
    bool holdsOutput() const override { return true; }
    // Data read while the device waited for the server's answers.
    bool holdsInput() const override { return !received_.isEmpty(); }
    // The connection's unsent bytes (see socketUnsent()) and those waiting in the device, or more:
    // those the server's line has not sent yet at the rate set (see link/WirePace.h).
    int unsent() const override;
    // Asks the server to purge its receive buffer and drops what has arrived here.
    void discardInput() override;
    // Asks the server to purge its transmit buffer (the line has nothing more on its way). What
    // the system has taken for the connection cannot be taken back, nor the commands waiting in
    // the device.
    void discardOutput() override;
    // CTS and DCD as the server last told them; none until it has told a line up once (ser2net
    // on a pseudo-terminal tells all of them low, always).
    std::optional<ModemLines> modemLines() const override;
    // The server tells its lines once it takes the COM port control.
    bool hasModemLines() const override { return true; }
    // While the server has asked to suspend the flow.
    bool paused() const override { return suspended_; }
    QStringList takeWarnings() override { return std::exchange(warnings_, {}); }

    // The server's control lines. Each waits for the server's answer; false only when the
    // connection has gone, a missing or other answer being a warning.
    bool setDtr(bool on);
    bool setRts(bool on);
    bool setBreak(bool on);

    // One of the three above (link/ControlLines.cpp); false with the reason, naming the device
    // and the line, once the connection has gone.
    bool setControlLine(ControlLine line, bool on, QString* reason) override;

    // What the server left unconfirmed or refused without failing the call, in words
    // ("the device server did not confirm the rate"), since the open or the last clear.
    QStringList warnings() const { return warnings_; }
    void clearWarnings() { warnings_.clear(); }
    // The server has asked to suspend the flow of data towards it.
    bool suspended() const { return suspended_; }

private:
    void onNegotiation(uchar verb, uchar option);
    void onSubnegotiation(const QByteArray& body);
    // Reads and decodes what has arrived; false with `lost_` once the connection has ended.
    bool receive();
    // Reads and decodes what the server sent before the connection ended (a server that turns
    // a connection away says why first), when a write found it gone before a read did.
    void readLastWords();
    // Queues bytes of the stream to the server behind those waiting, and sends what it takes.
    bool sendStream(const QByteArray& bytes);
    bool flushWaiting();
    // Sends a COM port control subnegotiation.
    bool sendComPort(uchar code, QByteArrayView value);
    // Reads until the server has answered each of `codes` or the answer time is up; false once
    // the connection has gone.
    bool awaitAnswers(std::initializer_list<uchar> codes);
    // SET-CONTROL with `value`, named for a warning.
    bool setControl(uchar value);
    void warn(const QString& text);
    // Why the connection ended, or the system's text for a closed one.
    QString lostReason() const;

    QString host_;
    quint16 port_;
    QString shownName_;
    int connectLimitMs_;
    int answerLimitMs_;
    int fd_ = -1;
    telnet::Decoder decoder_;
    // Data received and not yet handed to read().
    QByteArray received_;
    // Bytes of the stream (escaped data, commands) the connection has not taken yet.
    QByteArray waiting_;
    // Why the connection ended; empty while it lasts.
    QString lost_;
    // The server's last answer to each COM port control code (the client's code).
    std::map<uchar, QByteArray> answers_;
    std::bitset<256> willSaid_, doSaid_, wontSaid_, dontSaid_;
    std::optional<uchar> modemState_;
    bool suspended_ = false;
    bool maskSent_ = false;
    WirePace pace_;
    QStringList warnings_;
};

} // namespace flash
