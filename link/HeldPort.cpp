#include "link/HeldPort.h"

#include <QtGlobal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flash {

namespace {

// The inherited descriptor, read from the environment at the first need; -1 when none.
int heldDescriptor() {
    static const int fd = [] {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue(kHeldPortVariable, &ok);
        qunsetenv(kHeldPortVariable);
        struct stat st {};
        if (!ok || n < 0 || ::fstat(n, &st) != 0 || !S_ISCHR(st.st_mode))
            return -1;
        ::fcntl(n, F_SETFD, FD_CLOEXEC);
        return n;
    }();
    return fd;
}

} // namespace

bool isHeldPortNode(dev_t dev, ino_t ino) {
    const int fd = heldDescriptor();
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

int openHeldPort(const QByteArray& path) {
    struct stat st {};
    if (heldDescriptor() < 0 || ::stat(path.constData(), &st) != 0 ||
        !isHeldPortNode(st.st_dev, st.st_ino))
        return -1;
    return ::fcntl(heldDescriptor(), F_DUPFD_CLOEXEC, 0);
}

} // namespace flash
