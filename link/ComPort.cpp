/*
 * Opens, sets, reads and closes one serial line and waits for prompt characters on it. The read
 * notifier calls onReadable(), which passes bytes to deliver(); they go out as dataReceived(), or
 * into held_ while waitForChar() runs and picks them from there. Opening and setting a device may
 * serve events, so opening_ and setting_ guard against calls that come in meanwhile, and a line
 * closed during its own setting is parked in retired_. line_ is non-null exactly while the port is
 * open.
 */
#include "link/ComPort.h"

#include <QScopedValueRollback>

#include "core/Clock.h"
#include "core/Limits.h"
#include "link/PortDevices.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <utility>

namespace flash {

ComPort::ComPort(const PortMap& ports, QObject* parent) : ComPort(portDevices(ports), parent) {}

ComPort::ComPort(LineOpener devices, QObject* parent)
    : QObject(parent), devices_(std::move(devices)) {}

ComPort::~ComPort() {
    close();
}

bool ComPort::isPortAvailable(int n) const {
    const std::unique_ptr<LineDevice> device = devices_(n);
    return device && device->exists();
}

bool ComPort::setComNumber(int n) {
    if (n == comNumber_)
        return true;
    comNumber_ = n;
    if (!isOpen())
        return true;
    close();
    return open();
}

bool ComPort::isOpen() const {
    return line_ != nullptr;
}

void ComPort::startReading() {
    reader_ = std::make_unique<QSocketNotifier>(line_->descriptor(), QSocketNotifier::Read);
    connect(reader_.get(), &QSocketNotifier::activated, this, &ComPort::onReadable);
    held_.clear();
    driverEmpty_ = false;
    emit openChanged(true);
}

void ComPort::onReadable() {
    if (!line_)
        return;
    QByteArray data;
    QString reason;
    const bool gone = !line_->read(data, &reason);
    // Delivered before the loss is reported, so the last bytes of a vanishing device still reach
    // the listeners. A listener may close the port in response, hence isOpen() is asked again
    // below.
    deliver(std::move(data));
    if (gone && isOpen()) {
        loseDevice(reason.isEmpty() ? tr("Device disappeared from the system") : reason);
        return;
    }
    // A paused device's resume arrives as received bytes: the queue's watch goes on again.
    if (isOpen() && writeHeld_ && !line_->paused())
        watchWritable();
}

void ComPort::setReading(bool on) {
    if (reader_)
        reader_->setEnabled(on);
}

bool ComPort::open() {
    if (isOpen())
        return true;
    // line_ stays null until the device is open and set, so isOpen() cannot tell that an open is
    // under way; this flag stops a second one started from an event served meanwhile.
    if (opening_) {
        error_ = tr("COM%1 is being opened").arg(comNumber_);
        return false;
    }
    const QScopedValueRollback opening(opening_, true);
    error_.clear();
    device_.clear();
    std::unique_ptr<LineDevice> line = devices_(comNumber_);
    if (!line) {
        error_ = tr("COM%1 does not exist").arg(comNumber_);
        return false;
    }
    device_ = line->name();
    QString reason;
    if (!line->open(&reason))
        return failOpen(reason);
    if (LineRefusal refusal; !line->setFraming(framing_, &refusal)) {
        line->close();
        return failOpen(refusal.reason);
    }
    // A device without modem lines (a pseudo-terminal) is known at open and not asked again.
    modemLines_ = line->hasModemLines();
    line_ = std::move(line);
    rateWarning_.clear();
    startReading();
    tellWarnings();
    readSoon();
    return true;
}

void ComPort::readSoon() {
    // What a device read during its setting (a device server's answer wait) waits in it, and
    // its descriptor does not tell of it.
    if (line_ && line_->holdsInput())
        QMetaObject::invokeMethod(this, &ComPort::onReadable, Qt::QueuedConnection);
}

void ComPort::tellWarnings() {
    if (!line_)
        return;
    for (const QString& text : line_->takeWarnings())
        emit warned(device_, text);
    if (line_->setsFraming())
        return;
    const QString text = tr("the device server keeps its own rate and framing (%1 baud is not "
                            "set there)")
                             .arg(framing_.baud);
    // A given rate is warned of once in a row during an open: at 9600 baud a later parity change
    // stays silent, a change to 19200 is told.
    if (text != rateWarning_) {
        rateWarning_ = text;
        emit warned(device_, text);
    }
}

bool ComPort::failOpen(const QString& reason) {
    error_ = reason;
    emit openFailed(device_, reason);
    return false;
}

void ComPort::close() {
    pending_.clear();
    writeHeld_ = false;
    // The notifier watches this descriptor: it goes with it (once the signal that may be
    // running has been handled).
    if (writeNotifier_) {
        writeNotifier_->setEnabled(false);
        writeNotifier_.release()->deleteLater();
    }
    if (!line_)
        return;
    reader_->setEnabled(false);
    reader_.release()->deleteLater();
    line_->close();
    // The device's setFraming() is still on the call stack, and destroying the device now would
    // return into a dead object; applyFraming() frees it afterwards.
    if (setting_)
        retired_ = std::move(line_);
    line_.reset();
    held_.clear();
    emit openChanged(false);
}

bool ComPort::applyFraming(LineRefusal* refusal) {
    if (!line_ || setting_)
        return true;
    LineRefusal ignored;
    setReading(false);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    setting_ = true;
    const bool taken = line_->setFraming(framing_, refusal ? refusal : &ignored);
    setting_ = false;
    if (!line_) {
        retired_.reset();
        return false;
    }
    setReading(true);
    if (!pending_.isEmpty())
        watchWritable();
    readSoon();
    return taken;
}

bool ComPort::setFraming(const Framing& framing) {
    const qint32 before = framing_.baud;
    framing_ = framing;
    // Only a rate the device does not take is undone; a framing it refused stays refused.
    LineRefusal refusal;
    const bool taken = applyFraming(&refusal) || !refusal.rate;
    // Asked for 38400 baud with 7 data bits while at 9600, a device that refuses the rate is set
    // again with 9600 and 7 data bits: only the rate goes back.
    if (!taken) {
        framing_.baud = before;
        applyFraming();
    }
    tellWarnings();
    return taken;
}

bool ComPort::setBaud(qint32 baud) {
    Framing framing = framing_;
    framing.baud = baud;
    return setFraming(framing);
}

void ComPort::setDataBits(int bits) {
    Framing framing = framing_;
    framing.dataBits = bits;
    setFraming(framing);
}

void ComPort::setParity(Parity parity) {
    Framing framing = framing_;
    framing.parity = parity;
    setFraming(framing);
}

void ComPort::setStopBits(int bits) {
    Framing framing = framing_;
    framing.stopBits = bits;
    setFraming(framing);
}

void ComPort::flushInput() {
    held_.clear();
    if (line_)
        line_->discardInput();
}

bool ComPort::hasModemLines() const {
    return isOpen() && modemLines_;
}

std::optional<ModemLines> ComPort::modemLines() const {
    if (!isOpen() || !modemLines_)
        return std::nullopt;
    return line_->modemLines();
}

bool ComPort::clearToSend() const {
    if (!isOpen())
        return false;
    const std::optional<ModemLines> lines = modemLines();
    return !lines || lines->clearToSend;
}

bool ComPort::carrierDetect() const {
    const std::optional<ModemLines> lines = modemLines();
    return lines && lines->carrierDetect;
}

// Bytes left over from a wait go in front of the next delivery, which keeps the order of arrival:
// held "AB" and new "CD" go out as "ABCD".
void ComPort::deliver(QByteArray data) {
    if (data.isEmpty())
        return;
    if (holding_ > 0) {
        held_.append(data);
        return;
    }
    if (!held_.isEmpty()) {
        data.prepend(held_);
        held_.clear();
    }
    emit dataReceived(data);
}

void ComPort::loseDevice(const QString& reason) {
    if (!isOpen())
        return;
    error_ = reason;
    close();
    emit deviceLost(error_);
}

ComPort::CharWaitEnd ComPort::waitForChar(char c, int ticks, const Clock& clock, char other) {
    ++holding_;
    const qint64 startTick = clock.tickCount();
    // The wait ends when more than `ticks` ticks have gone by, so the deadline is the start of the
    // tick after them: from tick 10 with 2 ticks, (10 + 2 + 1) * 55 = 715 ms.
    const qint64 deadlineMs = (startTick + ticks + 1) * Clock::kTickMs;
    CharWaitEnd end = CharWaitEnd::NotFound;
    bool otherIsLast = false;
    qint64 lastAt = 0;
    for (;;) {
        if (ending_) {
            end = CharWaitEnd::Found;
            break;
        }
        const qsizetype at = held_.indexOf(c);
        if (at >= 0) {
            // Bytes up to and including the match are consumed, the rest stays for the next wait
            // or delivery: with '>' awaited, "OK>x" leaves "x".
            held_.remove(0, at + 1);
            end = CharWaitEnd::Found;
            break;
        }
        if (other != 0 && !held_.isEmpty()) {
            // The flag carries over between rounds and blanks leave it alone: for '#', "ab# " sets
            // it and a later "x" clears it. Any arrival, a blank too, restarts the quiet time.
            for (const char h : std::as_const(held_)) {
                if (h != ' ')
                    otherIsLast = h == other;
            }
            lastAt = clock.elapsedMs();
        }
        held_.clear(); // read and consumed one by one without a match
        const qint64 now = clock.elapsedMs();
        if (otherIsLast && now - lastAt >= kPromptQuietMs) {
            end = CharWaitEnd::OtherPrompt;
            break;
        }
        // Tested after the bytes were searched, so a character that came in during the last wait
        // still counts as found.
        if (clock.tickCount() - startTick > ticks || !isOpen())
            break;
        // Wakes at whichever comes first, the deadline or the end of the quiet time; the lower
        // bound of 1 ms keeps the wait from being asked for zero or less.
        const qint64 until =
            otherIsLast ? std::min(deadlineMs, lastAt + kPromptQuietMs) : deadlineMs;
        clock.waitForEvents(std::max<qint64>(until - now, 1));
    }
    --holding_;
    return end;
}

} // namespace flash
