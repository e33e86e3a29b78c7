/*
 * Plays a port's device over a socket descriptor the test owns. Opening duplicates that
 * descriptor, reading and writing go through the shared descriptor helpers, and the opener decides
 * by COM number whether a port gets this device or a terminal.
 */
#include "SocketDevice.h"

#include "link/DescriptorIo.h"
#include "link/SerialLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace flash::test {

bool SocketDevice::open(QString* reason) {
    close();
    // The duplicate shares its status flags with the test's end, so the O_NONBLOCK set below
    // applies to both.
    const int copy = ::fcntl(end_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fcntl(copy, F_SETFL, ::fcntl(copy, F_GETFL) | O_NONBLOCK);
    fd_ = copy;
    return true;
}

void SocketDevice::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool SocketDevice::read(QByteArray& data, QString* reason) {
    return readWaiting(fd_, data, reason);
}

qint64 SocketDevice::write(const char* data, qint64 count, QString* reason) {
    return writeWaiting(fd_, data, count, reason);
}

void SocketDevice::discardInput() {
    discardWaiting(fd_);
}

std::optional<ModemLines> SocketDevice::modemLines() const {
    if (!answers_.modemLines)
        return std::nullopt;
    return answers_.modemLines();
}

LineOpener socketDevices(int end, const PortMap& others, int comNumber, SocketAnswers answers) {
    // The terminal opener is built once, here, and kept in the lambda; each matching call makes a
    // new device with its own copy of the answers.
    return [end, comNumber, answers = std::move(answers),
            terminal = terminalDevices(others)](int n) -> std::unique_ptr<LineDevice> {
        if (n == comNumber)
            return std::make_unique<SocketDevice>(end, answers);
        return terminal(n);
    };
}

} // namespace flash::test
