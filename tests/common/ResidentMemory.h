#pragma once
// The resident memory of this process, for the programs that measure it over a long run.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <unistd.h>

namespace flash::test {

// Kilobytes of this process held in memory now (from /proc/self/statm); -1 when unknown.
inline qint64 residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

} // namespace flash::test
