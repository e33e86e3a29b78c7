#pragma once
// What the parent of many units learns from one unit's records (the lines of --log the child
// writes on its record pipe): the unit's state line, its uploads and bytes, and its own record
// of its end.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

namespace flash::units {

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

} // namespace flash::units
