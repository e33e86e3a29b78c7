#include "link/SerialLine.h"

#include "core/PortMap.h"
#include "link/DescriptorIo.h"
#include "link/HeldPort.h"
#include "link/PortUsers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace flash {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("flash::SerialLine", text);
}

QString inUse(const PortUser& user) {
    return tr("Device or resource busy (in use by %1)").arg(user.describe());
}

// Who holds the device by a lock that other serial programs keep: its flock, or a live
// program's lock file. Empty when nobody does.
QString busyReason(const QString& device, const struct stat& st) {
    if (const auto user = findLockHolder(st.st_dev, st.st_ino))
        return inUse(*user);
    if (!S_ISCHR(st.st_mode))
        return {};
    if (const auto file = findLiveLockFile(QFileInfo(device).canonicalFilePath(), st.st_rdev))
        return tr("Device or resource busy (in use by %1, whose lock file is %2)")
            .arg(file->user.describe(), file->path);
    return {};
}

// The rates the system has a speed for.
struct Rate {
    qint32 baud;
    speed_t speed;
};
constexpr Rate kRates[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

speed_t speedFor(qint32 baud) {
    for (const Rate& rate : kRates) {
        if (rate.baud == baud)
            return rate.speed;
    }
    return B0;
}

qint32 baudFor(speed_t speed) {
    for (const Rate& rate : kRates) {
        if (rate.speed == speed)
            return rate.baud;
    }
    return 0;
}

QString parityName(tcflag_t cflag) {
    if (!(cflag & PARENB))
        return tr("no parity");
    if (cflag & CMSPAR)
        return cflag & PARODD ? tr("mark parity") : tr("space parity");
    return cflag & PARODD ? tr("odd parity") : tr("even parity");
}

int dataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

tcflag_t sizeFlag(int dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Even:
        return PARENB;
    case Parity::Mark:
        return PARENB | CMSPAR | PARODD;
    case Parity::Space:
        return PARENB | CMSPAR;
    case Parity::None:
        break;
    }
    return 0;
}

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

// "7 data bits", "a and b", "a, b and c".
QString joined(const QStringList& names) {
    if (names.size() < 2)
        return names.value(0);
    return tr("%1 and %2")
        .arg(names.first(names.size() - 1).join(QStringLiteral(", ")), names.last());
}

} // namespace

bool SerialLine::exists() const {
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return !isEmptyLegacyNode(path_);
}

bool SerialLine::open(QString* reason) {
    if (openDevice(reason))
        return true;
    *reason = withHint(path_, *reason);
    return false;
}

bool SerialLine::openDevice(QString* reason) {
    close();
    const QString& device = path_;
    const QByteArray path = QFile::encodeName(device);
    // A port handed on by the parent is taken through its open file description, lock and all.
    const int held = openHeldPort(path);
    const int fd =
        held >= 0 ? held : ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == EBUSY && ::stat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode)) {
            // Set for exclusive use (TIOCEXCL) by a program that holds it, or left so by one
            // that ended while the device stayed in use (the other side of a pseudo-terminal).
            *reason = busyReason(device, st);
            if (reason->isEmpty())
                *reason = tr("Device or resource busy (left set for exclusive use by a program "
                             "that has ended)");
        } else {
            *reason = systemText(err);
        }
        return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    const auto refuse = [&](const QString& text) {
        ::close(fd);
        *reason = text;
        return false;
    };
    // The lock belongs to the open device, whatever name it was reached by.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK)
            return refuse(systemText(err));
        // The lock's taker may have ended and left its descriptor to a child.
        auto user = findLockHolder(st.st_dev, st.st_ino);
        if (!user)
            user = findOpener(st.st_rdev);
        return refuse(user ? inUse(*user)
                           : tr("Device or resource busy (another program has it open)"));
    }
    if (const QString busy = busyReason(device, st); !busy.isEmpty())
        return refuse(busy);
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return refuse(systemText(errno));
    saved_ = t;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
    // One byte suffices for a read; with O_NONBLOCK an empty line then reads as "try again",
    // and only a line that hung up reads as its end.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return refuse(systemText(errno));
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr); // a pseudo-terminal has no modem lines
    // Exclusive use left set by a program that ended keeps every other user out; the device
    // is this runner's now, and the lock alone keeps it so.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        ::ioctl(fd, TIOCNXCL);
    // A pseudo-terminal hands every byte to its other side at once: its driver never holds a
    // transmit queue, and is not asked.
    holdsOutput_ = !isPseudoTerminal(fd);
    fd_ = fd;
    return true;
}

void SerialLine::close() {
    if (fd_ < 0)
        return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
    fd_ = -1;
}

QStringList refusedSettings(const termios& wanted, const termios& now, bool pseudoTerminal) {
    QStringList refused;
    if (::cfgetospeed(&now) != ::cfgetospeed(&wanted))
        refused << tr("%1 baud").arg(baudFor(::cfgetospeed(&wanted)));
    if (!pseudoTerminal && (now.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE))
        refused << tr("%1 data bits").arg(dataBitsOf(wanted.c_cflag));
    // Without parity the kind of parity means nothing.
    const tcflag_t parity = (wanted.c_cflag & PARENB) ? PARENB | PARODD | CMSPAR : PARENB;
    if (!pseudoTerminal && (now.c_cflag & parity) != (wanted.c_cflag & parity))
        refused << parityName(wanted.c_cflag);
    if ((now.c_cflag & CSTOPB) != (wanted.c_cflag & CSTOPB))
        refused << (wanted.c_cflag & CSTOPB ? tr("2 stop bits") : tr("1 stop bit"));
    if ((now.c_cflag & CRTSCTS) != (wanted.c_cflag & CRTSCTS))
        refused << tr("the RTS/CTS handshake");
    return refused;
}

bool SerialLine::setFraming(const Framing& framing, LineRefusal* refusal) {
    LineRefusal ignored;
    LineRefusal& out = refusal ? *refusal : ignored;
    out = {};
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) {
        out.reason = systemText(fd_ < 0 ? EBADF : errno);
        return false;
    }
    const qint32 baud = framing.baud;
    const speed_t speed = speedFor(baud);
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= sizeFlag(framing.dataBits) | parityFlags(framing.parity);
    if (framing.stopBits == 2)
        t.c_cflag |= CSTOPB;
    // What the device took is read back and told setting by setting: the result of the call
    // does not tell it. (The C library reports "invalid argument" when the device changed
    // nothing that was asked, as a pseudo-terminal does when only its data bits or parity
    // would change; a driver may keep its old speed for one it does not have without a word.)
    if (::tcsetattr(fd_, TCSANOW, &t) != 0 && errno != EINVAL) {
        out.reason = systemText(errno);
        return false;
    }
    termios now{};
    if (::tcgetattr(fd_, &now) != 0) {
        out.reason = systemText(errno);
        return false;
    }
    QStringList refused = refusedSettings(t, now, isPseudoTerminal(fd_));
    out.rate = speed == B0 || ::cfgetospeed(&now) != speed;
    if (speed == B0)
        refused.prepend(tr("%1 baud").arg(baud));
    if (refused.isEmpty())
        return true;
    out.reason = tr("The device does not take %1").arg(joined(refused));
    return false;
}

bool SerialLine::read(QByteArray& data, QString* reason) {
    return readWaiting(fd_, data, reason);
}

qint64 SerialLine::write(const char* data, qint64 count, QString* reason) {
    return writeWaiting(fd_, data, count, reason);
}

int SerialLine::unsent() const {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void SerialLine::discardInput() {
    ::tcflush(fd_, TCIFLUSH);
}

void SerialLine::discardOutput() {
    ::tcflush(fd_, TCOFLUSH);
}

std::optional<ModemLines> SerialLine::modemLines() const {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0)
        return std::nullopt;
    return ModemLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_CAR) != 0};
}

LineOpener terminalDevices(const PortMap& ports) {
    return [&ports](int comNumber) -> std::unique_ptr<LineDevice> {
        QString device = ports.device(comNumber);
        if (device.isEmpty())
            return nullptr;
        // A relative name is a path from the working directory; the port goes by its whole path.
        if (!device.startsWith(QLatin1Char('/')))
            device = QFileInfo(device).absoluteFilePath();
        return std::make_unique<SerialLine>(device);
    };
}

bool isPseudoTerminal(int fd) {
    // The device numbers of pseudo-terminal slaves (/dev/pts/N).
    constexpr unsigned kPtySlaveMajorFirst = 136;
    constexpr unsigned kPtySlaveMajorLast = 143;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
           major(st.st_rdev) >= kPtySlaveMajorFirst && major(st.st_rdev) <= kPtySlaveMajorLast;
}

} // namespace flash
