#include "link/SerialLine.h"

#include "link/HeldPort.h"
#include "link/PortUsers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flash {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("flash::SerialLine", text);
}

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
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

speed_t speedFor(qint32 baud) {
    switch (baud) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 2500000:
        return B2500000;
    case 3000000:
        return B3000000;
    case 3500000:
        return B3500000;
    case 4000000:
        return B4000000;
    default:
        return B0;
    }
}

} // namespace

bool SerialLine::open(const QString& device, QString* reason) {
    close();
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

bool SerialLine::setFraming(qint32 baud, int dataBits, Parity parity, int stopBits) {
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
        return false;
    const speed_t speed = speedFor(baud);
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    switch (parity) {
    case Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    case Parity::None:
        break;
    }
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (speed == B0 || ::tcsetattr(fd_, TCSANOW, &t) != 0)
        return false;
    // A driver may keep its old speed for one it does not have without a word.
    termios now{};
    return ::tcgetattr(fd_, &now) == 0 && ::cfgetospeed(&now) == speed;
}

} // namespace flash
