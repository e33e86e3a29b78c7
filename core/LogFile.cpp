#include "core/LogFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace flash {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

LogFile::~LogFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LogFile::open(const QString& path) {
    path_ = path;
    // Without O_NONBLOCK a FIFO nobody reads would hold the run before it starts.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error_ = errno == ENXIO ? QStringLiteral("nobody reads this FIFO") : systemError(errno);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error_ = systemError(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

QString LogFile::timeText() {
    QDateTime now = QDateTime::currentDateTime();
    // A local time carries its offset, so that records of machines in several zones compare.
    now.setOffsetFromUtc(now.offsetFromUtc());
    QString text = now.toString(Qt::ISODateWithMs);
    if (text.endsWith(QLatin1Char('Z')))
        text.chop(1), text += QStringLiteral("+00:00");
    return text;
}

namespace {

// A value as JSON text.
QByteArray jsonText(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray LogFile::recordLine(const QString& port, const QString& event,
                               const QJsonObject& fields) {
    // A JSON object keeps its keys sorted; the line begins with the three every record has, so
    // that a reader of the file finds them in one place.
    QByteArray line = "{\"time\":" + jsonText(timeText()) + ",\"port\":" + jsonText(port) +
                      ",\"event\":" + jsonText(event);
    const QByteArray rest = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    if (rest.size() > 2)
        line += ',' + rest.mid(1, rest.size() - 2);
    return line + '}';
}

bool LogFile::writeLine(QByteArray line) {
    if (fd_ < 0 || failed_)
        return false;
    line.append('\n');
    // One write per record: with O_APPEND the system puts it whole at the end of the file, also
    // when other processes append to the same file. A short write (a full disk) is a failure:
    // writing the rest later could land behind another process's record.
    ssize_t n;
    do {
        n = ::write(fd_, line.constData(), static_cast<size_t>(line.size()));
    } while (n < 0 && errno == EINTR);
    if (n == line.size())
        return true;
    failed_ = true;
    error_ = n < 0 ? systemError(errno)
                   : QStringLiteral("only %1 of %2 bytes written").arg(n).arg(line.size());
    return false;
}

} // namespace flash
