/*
 * Drains a child's record pipe into a buffer and cuts whole lines from it; a piece without its
 * newline waits there for the next read.
 */
#include "units/RecordPipe.h"

#include <cerrno>
#include <unistd.h>

namespace flash::units {

RecordPipe::~RecordPipe() {
    if (fd_ >= 0)
        ::close(fd_);
}

QList<QByteArray> RecordPipe::read(bool toTheEnd) {
    if (fd_ >= 0) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                partial_.append(buffer, n);
                continue;
            }
            // The child has closed its end (it ended), or nothing more is there now.
            if (n == 0 || toTheEnd) {
                ::close(fd_);
                fd_ = -1;
            }
            // On a non-blocking descriptor with nothing to read, the call fails and the pipe stays
            // open for later.
            break;
        }
    }
    QList<QByteArray> lines;
    qsizetype end;
    // From "a\n\nb" the caller gets "a"; the empty line is dropped and "b" stays.
    while ((end = partial_.indexOf('\n')) >= 0) {
        QByteArray line = partial_.left(end);
        partial_.remove(0, end + 1);
        if (!line.isEmpty())
            lines << std::move(line);
    }
    return lines;
}

} // namespace flash::units
