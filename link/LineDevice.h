#pragma once
// The open device a port talks through: the terminal device of a serial adapter
// (link/SerialLine.h), or anything else that carries a unit's line both ways, such as a test's
// socket. The port makes one for its port number at every open, through the opener it was built
// with, and owns it until it closes.
//
// No call waits. The port watches the descriptor for received bytes, a hang-up and room for
// more, and then reads or writes through the device.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

namespace flash {

// The settings file's parity numbers, in order.
enum class Parity { None, Odd, Even, Mark, Space };

// How characters go over the line. The handshake is the device's own: a terminal device has
// the RTS/CTS handshake from its open.
struct Framing {
    qint32 baud = 38400;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// What a device did not take of the framing it was given.
struct LineRefusal {
    // "The device does not take 7 data bits", or the system's reason when it could not be set.
    QString reason;
    // The rate was among what it did not take.
    bool rate = false;
};

// The lines a script sets (_SL): DTR and RTS, and a break (the transmit line held at space).
enum class ControlLine { Dtr, Rts, Break };

// "DTR", "RTS" or "BREAK".
inline QString controlLineName(ControlLine line) {
    switch (line) {
    case ControlLine::Dtr:
        return QStringLiteral("DTR");
    case ControlLine::Rts:
        return QStringLiteral("RTS");
    case ControlLine::Break:
        break;
    }
    return QStringLiteral("BREAK");
}

// Why `device` cannot set `line`, naming both: "DEVICE has no DTR line", "DEVICE cannot send a
// break", followed by ": why" when `why` is not empty.
inline QString noControlLine(const QString& device, ControlLine line, const QString& why = {}) {
    QString text = line == ControlLine::Break
                       ? QStringLiteral("%1 cannot send a break").arg(device)
                       : QStringLiteral("%1 has no %2 line").arg(device, controlLineName(line));
    if (!why.isEmpty())
        text += QStringLiteral(": ") + why;
    return text;
}

// The modem lines of a device that has them, as they are now.
struct ModemLines {
    bool clearToSend = false;
    bool carrierDetect = false;
};

class LineDevice {
public:
    LineDevice() = default;
    LineDevice(const LineDevice&) = delete;
    LineDevice& operator=(const LineDevice&) = delete;
    virtual ~LineDevice() = default;

    // The device in messages (a terminal device's path).
    virtual QString name() const = 0;
    // Whether there is a device to open (also when it is busy or not permitted); a port search
    // passes over a number whose device is not there.
    virtual bool exists() const = 0;

    // False with the reason (the system's text, with a remedy where one helps).
    virtual bool open(QString* reason) = 0;
    // Leaves the device as it found it; closing a closed device does nothing.
    virtual void close() = 0;
    // The open device's descriptor, watched for reading, hang-up and writing; -1 while closed.
    virtual int descriptor() const = 0;

    // Rate and framing at once. False when the device did not take all of it (the rest is set
    // all the same), with what it refused.
    virtual bool setFraming(const Framing& framing, LineRefusal* refusal) = 0;
    // Whether the framing set is the line's: false for a device whose far end keeps its own rate
    // and framing whatever it is told (a raw TCP connection to a serial device server), so that
    // the caller can say so.
    virtual bool setsFraming() const { return true; }

    // Appends what has arrived to `data`. False when the device has gone (hung up, unplugged,
    // its far end closed), with the system's reason, or an empty one when it simply went.
    virtual bool read(QByteArray& data, QString* reason) = 0;
    // Hands the device what it takes now: the number of bytes taken (0 when it has no room),
    // or -1 with the reason when it refuses bytes (it has gone).
    virtual qint64 write(const char* data, qint64 count, QString* reason) = 0;

    // Whether bytes the device has taken can wait in it before they leave (a driver's transmit
    // queue, a connection's unsent bytes). The port never asks a device without how many.
    virtual bool holdsOutput() const = 0;
    // The bytes taken that have not left yet.
    virtual int unsent() const = 0;
    // Whether received bytes wait in the device itself, where its descriptor does not tell of
    // them (read while it waited for an answer of its far end).
    virtual bool holdsInput() const { return false; }
    // Drops what has arrived and not been read.
    virtual void discardInput() = 0;
    // Drops the bytes taken that have not left yet.
    virtual void discardOutput() = 0;

    // The modem lines; none for a device without (a pseudo-terminal, a socket), or while they
    // are not known yet.
    virtual std::optional<ModemLines> modemLines() const = 0;
    // Whether the device has modem lines, asked once at its open: a device whose lines are told
    // later (by a device server) has them before it knows them.
    virtual bool hasModemLines() const { return modemLines().has_value(); }

    // Raises (`on`) or drops DTR or RTS, or starts or ends a break. False with the reason,
    // which names the device and the line, when the device has no such line (a pseudo-terminal,
    // a raw TCP connection) or could not set it: never a success that did nothing.
    virtual bool setControlLine(ControlLine line, bool on, QString* reason) {
        (void)on;
        *reason = noControlLine(name(), line);
        return false;
    }

    // The far end has asked to hold the data towards it: write() takes nothing although the
    // descriptor has room. The far end's resume arrives as received bytes.
    virtual bool paused() const { return false; }

    // What the device did without failing but wants told (a setting its far end did not
    // confirm), in words, since the last call.
    virtual QStringList takeWarnings() { return {}; }
};

// The device that stands for COMn, not yet open; none when COMn has no device (port 0).
using LineOpener = std::function<std::unique_ptr<LineDevice>(int comNumber)>;

} // namespace flash
