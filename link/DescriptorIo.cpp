/*
 * Moves bytes over a non-blocking descriptor and sorts errno into conditions that pass (no data,
 * no room, a signal) and those that end the line; only the latter reach the caller as false or -1.
 */
#include "link/DescriptorIo.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace flash {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool readWaiting(int fd, QByteArray& data, QString* reason) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An end of file sets no errno, so 0 stands for it and leaves the reason empty, as EIO,
        // ENXIO and ENODEV do.
        const int err = n == 0 ? 0 : errno;
        if (n < 0 && err == EAGAIN)
            return true;
        reason->clear();
        if (err != 0 && err != EIO && err != ENXIO && err != ENODEV)
            *reason = systemText(err);
        return false;
    }
}

qint64 writeWaiting(int fd, const char* data, qint64 count, QString* reason) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(count));
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    *reason = systemText(errno);
    return -1;
}

void discardWaiting(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace flash
