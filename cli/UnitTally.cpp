/*
 * Reads a child's record pipe into whole lines and folds parsed records into the running picture
 * of one unit. RecordPipe keeps an unfinished line between reads; UnitTally::take() picks its
 * update by the record's event and ignores events it does not know. An upload's records build on
 * each other, so upload-begin has to come before its progress.
 */
#include "cli/UnitTally.h"

#include "cli/ConsoleView.h"
#include "core/Numbers.h"

#include <QFileInfo>
#include <cerrno>
#include <unistd.h>

namespace flash::cli {

void UnitTally::take(const QJsonObject& o) {
    const QString event = o.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("status")) {
        // A blank status keeps the last state in view.
        if (!o.value(QStringLiteral("text")).toString().trimmed().isEmpty())
            state = o.value(QStringLiteral("text")).toString();
    } else if (event == QLatin1String("upload-begin")) {
        file = QFileInfo(o.value(QStringLiteral("file")).toString()).fileName();
        fileSize = o.value(QStringLiteral("size")).toInteger();
        sending = 0;
        lineBytesPerSecond = flash::lineBytesPerSecond(o.value(QStringLiteral("baud")).toInt(),
                                                       o.value(QStringLiteral("bits")).toInt());
        ++uploads;
        uploadTime.start();
        state = ConsoleView::progressText(file, 0, fileSize, 0, lineBytesPerSecond);
    } else if (event == QLatin1String("progress")) {
        sending = o.value(QStringLiteral("bytes")).toInteger();
        // elapsed() has a meaning only once upload-begin has started the timer.
        state = ConsoleView::progressText(file, sending, fileSize, uploadTime.elapsed(),
                                          lineBytesPerSecond);
    } else if (event == QLatin1String("upload-end")) {
        // The total moves from sending to uploaded, so bytesSent() counts nothing twice: 900 in
        // progress, then an end with 1000, gives 1000.
        uploaded += o.value(QStringLiteral("bytes")).toInteger();
        sending = 0;
    } else if (event == QLatin1String("result")) {
        result = o;
    }
}

RecordPipe::~RecordPipe() {
    if (fd_ >= 0)
        ::close(fd_);
}

QList<QByteArray> RecordPipe::read(bool toTheEnd) {
    if (fd_ >= 0) {
        char buffer[16384];
        // Drains the pipe until a read brings nothing. The descriptor must be non-blocking, or the
        // last read would hold the caller while the child lives.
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
                // Keeps the destructor and later calls from using a descriptor number that may by
                // then belong to something else.
                fd_ = -1;
            }
            break;
        }
    }
    // Runs even with the pipe closed. Bytes after the last line feed stay in partial_, so a record
    // cut off by the child's end is not returned.
    QList<QByteArray> lines;
    qsizetype end;
    while ((end = partial_.indexOf('\n')) >= 0) {
        QByteArray line = partial_.left(end);
        partial_.remove(0, end + 1);
        if (!line.isEmpty())
            lines << std::move(line);
    }
    return lines;
}

} // namespace flash::cli
