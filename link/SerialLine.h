#pragma once
// The descriptor of an open serial device, with the terminal settings the loader uses: raw
// bytes, RTS/CTS handshake, modem control ignored for the open, DTR raised.
//
// The device is opened without becoming anyone's controlling terminal and locked with flock()
// on the device itself, the lock terminal programs take too; it goes with the descriptor, so a
// runner that is killed leaves nothing behind. No lock file is written and the terminal is never
// set for exclusive use. A live program's lock file LCK..name in the system's lock folder is
// respected; a lock file of a program that has ended is no lock.

#include <QString>
#include <QStringList>
#include <termios.h>

namespace flash {

// The settings file's parity numbers, in order.
enum class Parity { None, Odd, Even, Mark, Space };

// What a device did not take of the settings it was given.
struct LineRefusal {
    // "The device does not take 7 data bits", or the system's reason when it could not be set.
    QString reason;
    // The rate was among what it did not take.
    bool rate = false;
};

// The settings of `wanted` (rate, data bits, parity, stop bits, RTS/CTS handshake) that the
// device's `now` does not have, named for a message: "38400 baud", "7 data bits", "even parity",
// "2 stop bits", "the RTS/CTS handshake". A pseudo-terminal always has 8 data bits without
// parity, whatever it is told: it is not asked for them.
QStringList refusedSettings(const termios& wanted, const termios& now, bool pseudoTerminal);

// True when `fd` is the slave side of a pseudo-terminal: no transmit queue in its driver, no
// modem lines, and it keeps 8 data bits without parity whatever it is asked.
bool isPseudoTerminal(int fd);

class SerialLine {
public:
    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    ~SerialLine() { close(); }

    // Opens, locks and sets up the device; false with the reason (the system's text, naming
    // the program that holds the device where it is known).
    bool open(const QString& device, QString* reason);
    // Gives the device its former settings back and closes it (which releases the lock).
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Rate and framing, each looked at on the device afterwards. False when the device did not
    // take one of them (a rate the system does not know, one it keeps its former rate for, a
    // framing it does not have; the rest is set all the same), with what it refused in
    // `refusal`.
    bool setFraming(qint32 baud, int dataBits, Parity parity, int stopBits,
                    LineRefusal* refusal = nullptr);

private:
    int fd_ = -1;
    termios saved_{};
};

} // namespace flash
