#include "transfer/FileFacts.h"

#include <QFile>
#include <QFileInfo>
#include <memory>

namespace flash {

bool isReadableRegularFile(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

FileSum fileSum(const QString& path) {
    FileSum sum;
    if (!QFileInfo(path).isFile())
        return sum;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return sum;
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
