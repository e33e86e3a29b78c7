/*
 * Creates a pseudo-terminal pair, sets it up as a raw byte line and optionally publishes its slave
 * device under a symbolic link. open() has to succeed before createLink(), which points the link
 * at the path open() stored. close() undoes both, and runs from the destructor and from each
 * failed step of open() after the master exists.
 */
#include "sim/PtyPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace flash::sim {

namespace {

// Reads errno at the time of the call, so callers use it before close() or unlink() can change the
// value.
std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

PtyPort::~PtyPort() {
    close();
}

bool PtyPort::open(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = failure("posix_openpt");
        return false;
    }
    // The slave cannot be opened until both calls have succeeded.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = failure("grantpt/unlockpt");
        close();
        return false;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        error = failure("ptsname");
        close();
        return false;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = failure("open " + slavePath_);
        close();
        return false;
    }
    // Raw mode turns off echo and line-end translation; with echo on, the unit's output would come
    // back to it as input.
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) {
        error = failure("tcgetattr");
        close();
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
        error = failure("tcsetattr");
        close();
        return false;
    }
    // Only the master becomes non-blocking.
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = failure("fcntl");
        close();
        return false;
    }
    return true;
}

bool PtyPort::createLink(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link may be replaced while a real file or
    // directory is refused.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = path + " exists and is not a symbolic link";
        return false;
    }
    // Build the link under a temporary name and rename it over the old one in one step.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(slavePath_.c_str(), temp.c_str()) != 0) {
        error = failure("symlink " + path);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = failure("rename to " + path);
        ::unlink(temp.c_str());
        return false;
    }
    linkPath_ = path;
    return true;
}

// Also 0 when the slave is closed or the query fails.
int PtyPort::unreadBySlave() const {
    int pending = 0;
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &pending) != 0) {
        return 0;
    }
    return pending;
}

void PtyPort::close() {
    if (!linkPath_.empty()) {
        char target[4096];
        const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target);
        // Another process may have pointed the link elsewhere, and then it is left alone. readlink
        // adds no terminating zero, hence the explicit length.
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slavePath_) {
            ::unlink(linkPath_.c_str());
        }
        linkPath_.clear();
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

} // namespace flash::sim
