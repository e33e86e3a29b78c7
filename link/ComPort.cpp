#include "link/ComPort.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/PortMap.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace flash {

namespace {

// A legacy on-board serial node whose driver found no UART reports type 0 (unknown) in sysfs.
bool isEmptyLegacyNode(const QString& device) {
    const QString target = QFileInfo(device).canonicalFilePath();
    const QString name = QFileInfo(target).fileName();
    if (!name.startsWith(QLatin1String("ttyS")))
        return false;
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed() == "0";
}

// What the system says about a failed open, with the usual remedy for missing permission.
QString withHint(const QString& device, const QString& reason) {
    if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return reason + QStringLiteral(" (serial devices belong to the dialout group: sudo "
                                       "usermod -aG dialout $USER, then log in again)");
    return reason;
}

} // namespace

ComPort::ComPort(const PortMap& ports, QObject* parent) : QObject(parent), ports_(ports) {}

ComPort::~ComPort() {
    close();
}

QString ComPort::deviceForPort(int n) const {
    return ports_.device(n);
}

bool ComPort::isPortAvailable(int n) const {
    if (testLines_.count(n) > 0)
        return true;
    const QString device = deviceForPort(n);
    if (device.isEmpty())
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return !isEmptyLegacyNode(device);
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
    return fd_ >= 0;
}

void ComPort::setTestLine(int n, int fd) {
    if (fd < 0)
        testLines_.erase(n);
    else
        testLines_[n] = fd;
}

bool ComPort::openTestLine(int fd) {
    device_ = QStringLiteral("test line %1").arg(fd);
    // The port works on its own descriptor, so that closing it leaves the test's end alone.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return failOpen(QString::fromLocal8Bit(std::strerror(errno)));
    ::fcntl(copy, F_SETFL, ::fcntl(copy, F_GETFL) | O_NONBLOCK);
    fd_ = copy;
    hasDriverQueue_ = false;
    modemLines_ = false;
    startReading();
    return true;
}

void ComPort::startReading() {
    reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(reader_.get(), &QSocketNotifier::activated, this, &ComPort::onReadable);
    held_.clear();
    driverEmpty_ = false;
    emit openChanged(true);
}

void ComPort::onReadable() {
    QByteArray data;
    bool gone = false;
    char buffer[4096];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        err = n == 0 ? 0 : errno;
        // A hung-up line reads as its end (or EIO: the other side of a pseudo-terminal closed).
        gone = n == 0 || err != EAGAIN;
        break;
    }
    deliver(std::move(data));
    if (gone && isOpen())
        loseDevice(err == 0 || err == EIO || err == ENXIO || err == ENODEV
                       ? tr("Device disappeared from the system")
                       : QString::fromLocal8Bit(std::strerror(err)));
}

void ComPort::setReading(bool on) {
    if (reader_)
        reader_->setEnabled(on);
}

bool ComPort::open() {
    if (isOpen())
        return true;
    error_.clear();
    if (const auto line = testLines_.find(comNumber_); line != testLines_.end())
        return openTestLine(line->second);
    device_ = deviceForPort(comNumber_);
    if (device_.isEmpty()) {
        error_ = tr("COM%1 does not exist").arg(comNumber_);
        return false;
    }
    // A relative name is a path from the working directory; the port goes by its whole path.
    if (!device_.startsWith(QLatin1Char('/')))
        device_ = QFileInfo(device_).absoluteFilePath();
    QString reason;
    if (!line_.open(device_, &reason))
        return failOpen(withHint(device_, reason));
    fd_ = line_.fd();
    if (LineRefusal refusal; !applyFraming(&refusal)) {
        line_.close();
        fd_ = -1;
        return failOpen(refusal.reason);
    }
    // A pseudo-terminal hands every byte to its other side at once: its driver never holds a
    // transmit queue, and is not asked.
    hasDriverQueue_ = !isPseudoTerminal(fd_);
    // A device without modem lines (a pseudo-terminal) is known at open and not asked again.
    int bits = 0;
    modemLines_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
    startReading();
    return true;
}

bool ComPort::failOpen(const QString& reason) {
    error_ = reason;
    emit openFailed(device_, reason);
    return false;
}

void ComPort::close() {
    pending_.clear();
    // The notifier watches this descriptor: it goes with it (once the signal that may be
    // running has been handled).
    if (writeNotifier_) {
        writeNotifier_->setEnabled(false);
        writeNotifier_.release()->deleteLater();
    }
    if (fd_ < 0)
        return;
    reader_->setEnabled(false);
    reader_.release()->deleteLater();
    if (line_.isOpen())
        line_.close();
    else
        ::close(fd_);
    fd_ = -1;
    held_.clear();
    emit openChanged(false);
}

bool ComPort::applyFraming(LineRefusal* refusal) {
    return !line_.isOpen() || line_.setFraming(baud_, dataBits_, parity_, stopBits_, refusal);
}

bool ComPort::setBaud(qint32 baud) {
    const qint32 before = std::exchange(baud_, baud);
    // Only a rate the device does not take is undone; a framing it refused stays refused.
    if (LineRefusal refusal; applyFraming(&refusal) || !refusal.rate)
        return true;
    baud_ = before;
    applyFraming();
    return false;
}

void ComPort::setDataBits(int bits) {
    dataBits_ = bits;
    applyFraming();
}

void ComPort::setParity(Parity parity) {
    parity_ = parity;
    applyFraming();
}

void ComPort::setStopBits(int bits) {
    stopBits_ = bits;
    applyFraming();
}

void ComPort::flushInput() {
    held_.clear();
    if (line_.isOpen()) {
        ::tcflush(fd_, TCIFLUSH);
    } else if (isOpen()) {
        // What has arrived and not been read is discarded, as the driver's input buffer is.
        char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }
}

bool ComPort::hasModemLines() const {
    return isOpen() && modemLines_;
}

int ComPort::modemBits() const {
    int bits = 0;
    if (!isOpen() || !modemLines_ || ::ioctl(handle(), TIOCMGET, &bits) != 0)
        return -1;
    return bits;
}

bool ComPort::clearToSend() const {
    if (!isOpen())
        return false;
    const int bits = modemBits();
    return bits < 0 || (bits & TIOCM_CTS) != 0;
}

bool ComPort::carrierDetect() const {
    const int bits = modemBits();
    return bits >= 0 && (bits & TIOCM_CAR) != 0;
}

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
            held_.remove(0, at + 1);
            end = CharWaitEnd::Found;
            break;
        }
        if (other != 0 && !held_.isEmpty()) {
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
        if (clock.tickCount() - startTick > ticks || !isOpen())
            break;
        const qint64 until =
            otherIsLast ? std::min(deadlineMs, lastAt + kPromptQuietMs) : deadlineMs;
        clock.waitForEvents(std::max<qint64>(until - now, 1));
    }
    --holding_;
    return end;
}

} // namespace flash
