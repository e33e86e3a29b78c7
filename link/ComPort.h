#pragma once
// Our serial port component, with exactly the operations the loader needs; the device itself is
// driven through a line device (link/LineDevice.h) that the port's opener makes for its number at
// every open: the terminal devices of the port map (link/SerialLine.h), or a test's own line.
//
// Port numbers: COMn is the device the port map gives for n (see core/PortMap.h). Port 0 never
// exists.
//
// An open port holds an exclusive lock (flock) on the device itself, so that a second loader
// reaching the same device through another name (a symlink such as /dev/serial/by-id/...) finds
// it busy, also when it runs as root; the refusal names the program that holds it. The lock
// goes with the process: nothing is left behind that keeps the next user out.
//
// Received bytes are read as soon as they arrive and delivered to every listener through
// dataReceived(); while waitForChar() runs, deliveries are held back and the wait reads the
// bytes itself. The transmit side has a 4096-byte buffer: what the device accepts at once is
// written straight away, the rest waits in the tool's queue for the event loop, which hands it
// on through one write notifier that lives as long as the open port.
//
// The device's transmit queue (a driver's TIOCOUTQ) is only asked while it may hold bytes: once
// it was seen empty, it stays empty until the tool writes again; a pseudo-terminal has none.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "link/LineDevice.h"

class QSocketNotifier;

namespace flash {

class Clock;
class PortMap;

class ComPort : public QObject {
    Q_OBJECT
public:
    static constexpr int kOutBufferSize = 4096;

    // The devices that the map names (see link/PortDevices.h); it is read on every open.
    explicit ComPort(const PortMap& ports, QObject* parent = nullptr);
    // The devices that `devices` makes, one at every open.
    explicit ComPort(LineOpener devices, QObject* parent = nullptr);
    ~ComPort() override;

    // True when COMn has a device that is there (also when it is busy or not permitted): for a
    // terminal device, a device node that is a character device, other than a legacy on-board
    // node without a UART behind it; false for port 0.
    bool isPortAvailable(int n) const;

    int comNumber() const { return comNumber_; }
    // On a closed port only records the number. On an open port with another number, closes it
    // and opens it again on the new number; false (and errorString()) when that open fails, the
    // port then being closed.
    bool setComNumber(int n);

    bool isOpen() const;
    // Opens with the current settings and locks the device; false with errorString() (the
    // system's reason) when the device cannot be opened or another program holds its lock; the
    // failure is also reported through openFailed(). Closing a closed port does nothing.
    bool open();
    void close();
    QString errorString() const { return error_; }
    QString deviceName() const { return device_; }
    // The open port's descriptor (-1 while closed), for a child process that takes the port on.
    int descriptor() const { return line_ ? line_->descriptor() : -1; }
    // Stops reading received bytes (they stay for whoever else reads the device, such as a child
    // that took the port on), or reads them again; a port opened afresh reads.
    void setReading(bool on);

    qint32 baud() const { return framing_.baud; }
    // The rate, at once on an open port. False when the open device does not take it: the port
    // then keeps the rate it had.
    bool setBaud(qint32 baud);
    // Rate and framing in one setting of the open device (a device server answers each setting
    // once). False when the open device does not take the rate: the port then keeps the rate it
    // had; a framing it refused stays refused.
    bool setFraming(const Framing& framing);
    const Framing& framing() const { return framing_; }
    // One part of the framing, each a setting of the open device of its own.
    void setDataBits(int bits);
    void setParity(Parity parity);
    void setStopBits(int bits);
    // The bits one character takes on the line with the current framing (10 for 8N1).
    int bitsPerCharacter() const;

    void flushInput();
    void flushOutput();
    int outputQueued() const;
    int outputFree() const;
    // Queue bytes; return without waiting. Nothing is sent on a closed port (false).
    bool writeText(QByteArrayView text);
    // Who sees to the bytes of a block that the device does not take at once.
    enum class Rest {
        Watched, // the port: its event-loop watch sends them when the device has room
        ByDrain, // the caller's waitDrained(), which follows at once and watches only if it
                 // must wait in the event loop (a watch switched on and off for every block
                 // costs a wake-up of the event loop each time)
    };
    bool writeBlock(const char* data, int count, Rest rest = Rest::Watched);
    bool writeChar(char c);

    // Modem lines. A device without modem lines (a pseudo-terminal, a socket) reports CTS
    // asserted and DCD low.
    bool clearToSend() const;
    bool carrierDetect() const;
    bool hasModemLines() const;
    // Raises or drops DTR or RTS, or starts or ends a break, on the open device
    // (link/ComPortLines.cpp). False with the reason, which names the device and the line, when
    // the port is closed or the device has no such line or could not set it. What the device
    // wants told afterwards (a device server that did not confirm it) goes out through warned().
    bool setControlLine(ControlLine line, bool on, QString* reason);

    // How waitForChar() ended.
    enum class CharWaitEnd { Found, OtherPrompt, NotFound };
    // Reads received characters one by one until `c` has arrived (Found) or more than `ticks`
    // ticks of 55 ms have passed (NotFound), processing events meanwhile. Deliveries are held
    // back for the whole wait. When `other` is not 0, the wait also ends (OtherPrompt) once
    // `other` is the last character the unit sent, blanks after it allowed, and nothing has
    // followed it for 100 ms: the unit has answered with another prompt and waits for input.
    // Reports Found at once while the program is ending.
    CharWaitEnd waitForChar(char c, int ticks, const Clock& clock, char other = 0);

    // How waitDrained() ended.
    enum class DrainResult { Sent, Closed, NeverEmpties, NoCts };
    // Waits, processing events, until every queued byte has left the port (the tool's queue and
    // the device's), then until CTS is asserted; each of the two stages may last `limitMs`
    // loader milliseconds. The device's readiness for more wakes the first stage while the
    // tool's queue holds bytes (looked for on its descriptor alone for a few milliseconds
    // first, then through the event loop); the device's queue is asked again only after the line
    // time of the bytes it still held; CTS is looked at once per tick. Reports Closed as soon as
    // the port is closed.
    DrainResult waitDrained(qint64 limitMs, const Clock& clock);

    // Set once the main window has closed: waits end at once.
    void setEnding(bool ending) { ending_ = ending; }
    bool ending() const { return ending_; }

    // Bytes sent by the loader since the port was made (for the status lights and tests).
    qint64 bytesWrittenTotal() const { return bytesWritten_; }

signals:
    // One delivery of received bytes; every listener sees the same bytes.
    void dataReceived(const QByteArray& block);
    // Bytes left the tool towards the device.
    void transmitted(qint64 count);
    void openChanged(bool open);
    // The device went away while open (adapter unplugged, other end closed): the port is closed.
    void deviceLost(const QString& reason);
    // Opening `device` failed for the reason (the system's text, with a hint where one helps).
    void openFailed(const QString& device, const QString& reason);
    // The open device did what it was asked without failing, but wants it told: a device server
    // that left a setting unconfirmed, or one that keeps its own rate whatever it is told.
    void warned(const QString& device, const QString& text);

private:
    // One delivery of received bytes (held back while a wait reads them itself).
    void deliver(QByteArray data);
    // Reads what has arrived; a line that hung up is lost.
    void onReadable();
    // Watches the open descriptor for received bytes.
    void startReading();
    // The device went away: close the port and tell the listeners.
    void loseDevice(const QString& reason);
    bool failOpen(const QString& reason);
    // The port's rate and framing to the open device; false with what it refused, or when the
    // port closed meanwhile. A device server's answers are waited for with the application's
    // events served: the port reads and writes nothing during the setting, and a close
    // meanwhile leaves the device to this call until it returns. Bytes the device received
    // meanwhile are read once the event loop runs again.
    bool applyFraming(LineRefusal* refusal = nullptr);
    // Tells what the open device wants told since the last time.
    void tellWarnings();
    int driverQueued() const;
    // The device's queue is empty without asking it: seen empty since the last write, or a
    // device without one.
    bool driverKnownEmpty() const;
    // The time in real milliseconds the line takes for `bytes` characters at the current rate
    // and framing (at least 1).
    qint64 lineTimeMs(qint64 bytes) const;
    void onWritable();
    // True when the device can take more within a few milliseconds (or reports a fault).
    bool writableSoon() const;
    // The modem lines, none for a device without.
    std::optional<ModemLines> modemLines() const;
    qint64 writeNow(const char* data, qint64 count);
    // Watches the open device for room while the tool's queue holds bytes; a paused device is
    // left alone until its resume has been read.
    void watchWritable();
    void stopWatching();
    // Reads once the event loop runs again.
    void readSoon();

    const LineOpener devices_;
    // The open device; none while closed.
    std::unique_ptr<LineDevice> line_;
    // A device closed while it was being set, kept until its setting returns.
    std::unique_ptr<LineDevice> retired_;
    // A device is being opened or set (the events are served meanwhile).
    bool opening_ = false;
    bool setting_ = false;
    int comNumber_ = 1;
    Framing framing_;
    QString device_;
    QString error_;
    QByteArray held_;
    bool modemLines_ = false;
    // The last warning told for a device that keeps its own rate, during this open.
    QString rateWarning_;
    // The tool's transmit queue: what the device did not take at once.
    QByteArray pending_;
    // Enabled while the tool's queue holds bytes; made at the first need, gone with the port.
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    // Watches the open descriptor for received bytes.
    std::unique_ptr<QSocketNotifier> reader_;
    // The queue's watch waits for a paused device's resume.
    bool writeHeld_ = false;
    // The device's queue was seen empty and nothing was written since.
    mutable bool driverEmpty_ = false;
    int holding_ = 0;
    bool ending_ = false;
    qint64 bytesWritten_ = 0;
};

} // namespace flash
