#include "transfer/FileFacts.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace flash {

std::unique_ptr<QFile> openRegularFile(const QString& path) {
    // Looked at before the open, so that opening a FIFO cannot block; and on the open file, in
    // case the name was given to something else in between.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    struct stat info {};
    if (::fstat(file->handle(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    return file;
}

bool isReadableRegularFile(const QString& path) {
    return openRegularFile(path) != nullptr;
}

FileSum fileSum(const QString& path) {
    const std::unique_ptr<QFile> file = openRegularFile(path);
    return file ? fileSum(*file) : FileSum{};
}

FileSum fileSum(QFile& file) {
    FileSum sum;
    constexpr qint64 kChunk = 1 << 20;
    auto buffer = std::make_unique<unsigned char[]>(kChunk);
    quint32 total = 0;
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char*>(buffer.get()), kChunk);
        if (n < 0)
            return sum;
        if (n == 0)
            break;
        quint32 part = 0;
        for (qint64 i = 0; i < n; ++i)
            part += buffer[i];
        total += part;
        sum.size += n;
    }
    sum.opened = true;
    sum.checksum = total & 0xFFFFu;
    return sum;
}

QByteArray dateText(const QDateTime& localTime) {
    const QDate d = localTime.date();
    const QTime t = localTime.time();
    const int seconds = t.second() & ~1;
    return QByteArray::number(d.month()) + '/' + QByteArray::number(d.day()) + '/' +
           QByteArray::number(d.year()) + '_' + QByteArray::number(t.hour()) + ':' +
           QByteArray::number(t.minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(seconds).rightJustified(2, '0');
}

} // namespace flash
