/*
 * Decides how a script's name is to be treated and reads a streamed script whole into memory. The
 * path checks look at the file behind the name, and scriptFolder also asks whether the name runs
 * through a descriptor, because such a name's folder says nothing about the script. readScriptText
 * waits in poll() on the script and the stop descriptor together, then drains what has arrived;
 * each way out closes the script's descriptor.
 */
#include "core/ScriptSource.h"

#include "core/Limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flash {

namespace {

// A folder of open descriptors: /proc/<process>/fd or /proc/<process>/task/<thread>/fd.
bool isDescriptorFolder(const QString& folder) {
    static const QRegularExpression kFolder(QStringLiteral("^/proc/[^/]+(/task/[^/]+)?/fd$"));
    return kFolder.match(folder).hasMatch();
}

} // namespace

bool namesADescriptor(const QString& path) {
    // Follows the name's own links (/dev/stdin -> /proc/self/fd/0) until one lies in a folder
    // of descriptors; the link that a descriptor is, is not followed.
    QString name = QFileInfo(path).absoluteFilePath();
    // The bound ends a loop of links, which would otherwise be followed forever.
    for (int step = 0; step < 16; ++step) {
        const QFileInfo info(name);
        // Only the folder is made canonical, so /dev/fd/3 is seen as /proc/<process>/fd/3.
        // Resolving the whole name would follow the descriptor's own link and lose that folder.
        if (isDescriptorFolder(QFileInfo(info.absolutePath()).canonicalFilePath()))
            return true;
        if (!info.isSymLink())
            return false;
        const QString target = info.symLinkTarget(); // absolute
        if (target.isEmpty())
            return false;
        name = target;
    }
    return false;
}

bool isStreamedScript(const QString& path) {
    // stat() follows links, so a link to a FIFO counts as a stream; a name that cannot be examined
    // does not.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode) &&
           !S_ISDIR(info.st_mode);
}

QString scriptFolder(const QString& path) {
    struct stat info {};
    if (!namesADescriptor(path) && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
        S_ISREG(info.st_mode))
        return QFileInfo(path).absolutePath();
    return QDir::currentPath();
}

ScriptText readScriptText(const QString& path, int stopFd) {
    ScriptText result;
    auto fail = [&result](const QString& error) {
        result.outcome = ScriptText::Outcome::Failed;
        result.text.clear();
        result.error = error;
        return result;
    };
    // Opened without waiting: a FIFO without a writer would hold open() itself, out of reach of
    // a stop.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(EISDIR)));
    }
    // From here on a failure concerns reading, not opening, and the caller can tell the two apart.
    result.opened = true;
    char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close() may change errno.
            const int error = errno;
            ::close(fd);
            return fail(QString::fromLocal8Bit(std::strerror(error)));
        }
        // Looked at before the script's own events, so a stop wins even when text is waiting; the
        // part already read is dropped.
        if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
            ::close(fd);
            result.outcome = ScriptText::Outcome::Stopped;
            result.text.clear();
            return result;
        }
        // Only the stop descriptor woke the poll, without POLLIN. A writer closing its end does
        // set an event here (POLLHUP), though only POLLIN was asked for, and the read below then
        // finds the end.
        if (fds[0].revents == 0)
            continue;
        // Whatever is there now, up to the end or until it would wait.
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // Drained for now: back to poll(), where a stop can be noticed.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0) {
                const int error = errno;
                ::close(fd);
                return fail(QString::fromLocal8Bit(std::strerror(error)));
            }
            if (got == 0) {
                ::close(fd);
                result.outcome = ScriptText::Outcome::Read;
                // An empty script gives an empty array rather than a null one, since nothing was
                // ever appended.
                if (result.text.isNull())
                    result.text = QByteArray("");
                return result;
            }
            // Checked before appending, so the text never grows past the limit; exactly
            // kMaxStreamedScript bytes are still accepted.
            if (result.text.size() + got > kMaxStreamedScript) {
                ::close(fd);
                return fail(QStringLiteral("longer than %1 bytes").arg(kMaxStreamedScript));
            }
            result.text.append(buffer, got);
        }
    }
}

} // namespace flash
