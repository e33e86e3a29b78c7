#pragma once
// Facts about an upload file: its 16-bit byte sum and size, and its date text.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <cstddef>
#include <memory>

namespace flash {

struct FileSum {
    bool opened = false;  // the file could be opened and read to its end
    quint32 checksum = 0; // byte sum modulo 65536
    qint64 size = 0;      // bytes read
};

// The sum of the bytes, each taken as a value 0 to 255, modulo 2^32: sixteen bytes at a time
// with SSE2 where the processor has it, else as byteSumWide.
quint32 byteSum(const void* data, std::size_t count);
// The same in portable steps of eight bytes, four 16-bit lanes at a time.
quint32 byteSumWide(const void* data, std::size_t count);

// Reads the whole file with a large buffer. Only regular files are read, so that a device or
// a pipe can never keep the loader reading forever.
FileSum fileSum(const QString& path);
// The same from an open file, from its current position to its end.
FileSum fileSum(QFile& file);

// Opens the path for reading when it names a regular file (checked on the open file as well);
// nullptr otherwise.
std::unique_ptr<QFile> openRegularFile(const QString& path);

// True when the path names a regular file that can be opened for reading.
bool isReadableRegularFile(const QString& path);

// The date text of a modification time: month/day/year_hour:minutes:seconds, as in
// 3/5/2003_9:07:04, at two-second resolution (an odd second counts as the even one below).
QByteArray dateText(const QDateTime& localTime);

// The path of an upload file as the script gives it (local 8-bit bytes).
inline QString pathFromBytes(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

} // namespace flash
