/*
 * Lets a process take up a port its parent already holds, by duplicating the inherited descriptor
 * instead of opening the device anew. heldDescriptor() finds that descriptor once; the terminal
 * and network lookups compare it with what the caller wants and give out a copy or -1. Closing a
 * copy leaves the held descriptor open.
 */
#include "link/HeldPort.h"

#include <QtGlobal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
        // fstat fails on a number that is not open here, and a pipe or plain file is turned down
        // too; each counts as no port.
        if (!ok || n < 0 || ::fstat(n, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)))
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

int takeHeldConnection(quint16 port) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = heldDescriptor();
    // getpeername fails on a terminal device, so a held serial port ends here.
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return -1;
    quint16 peerPort = 0;
    if (peer.ss_family == AF_INET)
        peerPort = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    else if (peer.ss_family == AF_INET6)
        peerPort = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return peerPort == port ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

int openHeldPort(const QByteArray& path) {
    struct stat st {};
    if (heldDescriptor() < 0 || ::stat(path.constData(), &st) != 0 ||
        !isHeldPortNode(st.st_dev, st.st_ino))
        return -1;
    return ::fcntl(heldDescriptor(), F_DUPFD_CLOEXEC, 0);
}

} // namespace flash
