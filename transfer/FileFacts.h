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
FileSum fileSum(const QByteArray& name);
FileSum fileSum(const QString& path);
// The same from an open file, from its current position to its end.
FileSum fileSum(QFile& file);

// Opens the file for reading when it is a regular file (checked on the open file as well);
// nullptr otherwise. A name in bytes is opened exactly as it stands, whether it is valid in the
// locale's encoding or not (a script names its files in bytes); a path in text is encoded first.
std::unique_ptr<QFile> openRegularFile(const QByteArray& name);
std::unique_ptr<QFile> openRegularFile(const QString& path);

// True when the file is a regular file that can be opened for reading.
bool isReadableRegularFile(const QByteArray& name);
bool isReadableRegularFile(const QString& path);

// The last modification time of an open file.
QDateTime modificationTime(const QFile& file);

// A file name given in bytes as a message shows it: UTF-8 characters as they are, every other
// byte and every control character as \xNN (capital hexadecimal), as in caf\xE9.bin.
QString displayName(QByteArrayView name);

// The date text of a modification time: month/day/year_hour:minutes:seconds, as in
// 3/5/2003_9:07:04, at two-second resolution (an odd second counts as the even one below).
QByteArray dateText(const QDateTime& localTime);

} // namespace flash
