#pragma once
// The file a run's records go to (--log FILE): one JSON object per line, appended to a file that
// several runners may share.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace flash {

// The file the records go to: opened for appending (created with mode 0644 less the umask when
// missing); each record is one line handed to the system with a single write, so that records of
// several processes never mix.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // False with error() when the file cannot be opened for writing (a FIFO without a reader
    // counts as such, rather than blocking).
    bool open(const QString& path);
    bool isOpen() const { return fd_ >= 0; }
    QString path() const { return path_; }
    // Writes one record (a line without its line end); false (and failed()) when it did not go
    // out whole.
    bool writeLine(QByteArray line);
    bool failed() const { return failed_; }
    // The system's reason of the first failure.
    QString error() const { return error_; }

    // The time of a record: ISO 8601 with milliseconds and the offset from UTC.
    static QString timeText();
    // One record: time (now), port and event first, then the event's fields.
    static QByteArray recordLine(const QString& port, const QString& event,
                                 const QJsonObject& fields);

private:
    int fd_ = -1;
    bool failed_ = false;
    QString path_;
    QString error_;
};

} // namespace flash
