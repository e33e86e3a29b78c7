#pragma once
// What the parent of many units learns from one unit's records (the lines of --log the child
// writes on its record pipe): the unit's state line, its uploads and bytes, and its own record
// of its end.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace flash::cli {

struct UnitTally {
    QString state; // the unit's line: its last status text or its upload's progress
    QString file;  // the upload that runs or ran last (its file name)
    qint64 fileSize = 0;
    qint64 uploaded = 0;           // bytes of the uploads that ended
    qint64 sending = 0;            // bytes sent of the upload that runs
    double lineBytesPerSecond = 0; // the most its line carries (0: not known)
    int uploads = 0;
    QElapsedTimer uploadTime;
    QJsonObject result; // the unit's result record, empty until it comes

    // Takes one record.
    void take(const QJsonObject& record);
    // The bytes the unit has sent so far.
    qint64 bytesSent() const { return uploaded + sending; }
};

// The read end of a child's record pipe, cut into whole lines.
class RecordPipe {
public:
    explicit RecordPipe(int fd) : fd_(fd) {}
    ~RecordPipe();
    RecordPipe(const RecordPipe&) = delete;
    RecordPipe& operator=(const RecordPipe&) = delete;

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Reads what is there and returns the lines that became whole. The pipe closes when the
    // child has closed its end, or with `toTheEnd` (the child has ended: what is there is all).
    QList<QByteArray> read(bool toTheEnd);

private:
    int fd_;
    QByteArray partial_;
};

} // namespace flash::cli
