#pragma once
// The terminal device of a serial adapter as a port's device (see link/LineDevice.h), with the
// terminal settings the loader uses: raw bytes, RTS/CTS handshake, modem control ignored for the
// open, DTR raised.
//
// The device is opened without becoming anyone's controlling terminal and locked with flock()
// on the device itself, the lock terminal programs take too; it goes with the descriptor, so a
// runner that is killed leaves nothing behind. No lock file is written and the terminal is never
// set for exclusive use. A live program's lock file LCK..name in the system's lock folder is
// respected; a lock file of a program that has ended is no lock.

#include "link/LineDevice.h"

#include <QString>
#include <QStringList>
#include <termios.h>
#include <utility>

namespace flash {

class PortMap;

// The settings of `wanted` (rate, data bits, parity, stop bits, RTS/CTS handshake) that the
// device's `now` does not have, named for a message: "38400 baud", "7 data bits", "even parity",
// "2 stop bits", "the RTS/CTS handshake". A pseudo-terminal always has 8 data bits without
// parity, whatever it is told: it is not asked for them.
QStringList refusedSettings(const termios& wanted, const termios& now, bool pseudoTerminal);

// True when `fd` is the slave side of a pseudo-terminal: no transmit queue in its driver, no
// modem lines, and it keeps 8 data bits without parity whatever it is asked.
bool isPseudoTerminal(int fd);

// The terminal device at `path`.
class SerialLine : public LineDevice {
public:
    explicit SerialLine(QString path) : path_(std::move(path)) {}
    ~SerialLine() override { close(); }

    QString name() const override { return path_; }
    // A device node that exists and is a character device, other than a legacy on-board node
    // without a UART behind it.
    bool exists() const override;
    // Opens, locks and sets up the device; false with the reason (the system's text, naming
    // the program that holds the device where it is known, with the remedy for a missing
    // permission).
    bool open(QString* reason) override;
    // Gives the device its former settings back and closes it (which releases the lock).
    void close() override;
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const override { return fd_; }

    // Rate and framing, each looked at on the device afterwards. False when the device did not
    // take one of them (a rate the system does not know, one it keeps its former rate for, a
    // framing it does not have; the rest is set all the same), with what it refused in
    // `refusal`.
    bool setFraming(const Framing& framing, LineRefusal* refusal) override;

    bool read(QByteArray& data, QString* reason) override;
    qint64 write(const char* data, qint64 count, QString* reason) override;
    // The driver's transmit queue (TIOCOUTQ); a pseudo-terminal has none.
    bool holdsOutput() const override { return holdsOutput_; }
    int unsent() const override;
    void discardInput() override;
    void discardOutput() override;
    // None on a pseudo-terminal.
    std::optional<ModemLines> modemLines() const override;
    // DTR and RTS (TIOCMBIS, TIOCMBIC), a break (TIOCSBRK, TIOCCBRK). Refused on a device
    // without modem lines: a pseudo-terminal would take a break without a word and send none.
    // With the RTS/CTS handshake the driver may set RTS again when its input fills or empties.
    bool setControlLine(ControlLine line, bool on, QString* reason) override;

private:
    bool openDevice(QString* reason);

    QString path_;
    int fd_ = -1;
    bool holdsOutput_ = true;
    termios saved_{};
};

// The terminal devices that the map names (read at every open); a relative name is a path from
// the working directory at the open.
LineOpener terminalDevices(const PortMap& ports);

} // namespace flash
