/*
 * Wraps a pseudo-terminal pair around two descriptors, each -1 while closed. The master is opened
 * first because the slave's device name comes from it, and the destructor releases whatever a
 * partly failed open left behind.
 */
#include "PtyPair.h"

#include <QFile>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace flash::test {

PtyPair::~PtyPair() {
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

bool PtyPair::open(bool keepSlaveOpen) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return false;
    const char* name = ::ptsname(master_);
    if (!name)
        return false;
    device_ = QFile::decodeName(name);
    if (!keepSlaveOpen)
        return true;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0)
        return false;
    termios raw{};
    if (::tcgetattr(slave_, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
    }
    return true;
}

void PtyPair::closeMaster() {
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void PtyPair::readInto(QByteArray& into) {
    if (master_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // Ends on -1 as well as 0: the master is non-blocking, so a read with nothing waiting
        // fails at once instead of holding up the test.
        if (n <= 0)
            break;
        into.append(buffer, n);
    }
}

bool PtyPair::write(QByteArrayView bytes) {
    if (master_ < 0)
        return false;
    // A short write counts as failure too, though its first bytes have gone out.
    return ::write(master_, bytes.data(), static_cast<size_t>(bytes.size())) == bytes.size();
}

} // namespace flash::test
