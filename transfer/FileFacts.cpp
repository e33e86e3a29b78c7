#include "transfer/FileFacts.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace flash {

std::unique_ptr<QFile> openRegularFile(const QByteArray& name) {
    // Looked at before the open, so that no device is opened; opened without blocking, so that
    // a FIFO put in its place cannot hold the loader; and looked at on the open file, in case
    // the name was given to something else in between.
    struct stat info {};
    if (name.isEmpty() || name.contains('\0') || ::stat(name.constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return nullptr;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

std::unique_ptr<QFile> openRegularFile(const QString& path) {
    return openRegularFile(QFile::encodeName(path));
}

bool isReadableRegularFile(const QByteArray& name) {
    return openRegularFile(name) != nullptr;
}

bool isReadableRegularFile(const QString& path) {
    return openRegularFile(path) != nullptr;
}

QDateTime modificationTime(const QFile& file) {
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                          info.st_mtim.tv_nsec / 1000000);
}

namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
qsizetype sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void appendByte(QString& out, unsigned char byte) {
    out += QStringLiteral("\\x") +
           QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString displayName(QByteArrayView name) {
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += QLatin1Char(static_cast<char>(byte));
            ++i;
            continue;
        }
        const qsizetype n = sequenceLength(byte);
        if (n > 0 && i + n <= name.size() && name.sliced(i, n).isValidUtf8()) {
            const QString character = QString::fromUtf8(name.sliced(i, n));
            // The controls U+0080 to U+009F are shown by their bytes.
            if (character.size() != 1 || character[0].unicode() >= 0xA0) {
                out += character;
                i += n;
                continue;
            }
        }
        appendByte(out, byte);
        ++i;
    }
    return out;
}

quint32 byteSumWide(const void* data, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    quint32 total = 0;
    // Eight bytes at a time in four 16-bit lanes of two bytes each: a lane gains at most 2 x 255
    // per step, so 128 steps fit before the lanes are folded into the total.
    constexpr quint64 kLow = 0x00FF00FF00FF00FFull;
    while (count >= 8) {
        std::size_t steps = std::min<std::size_t>(count / 8, 128);
        count -= steps * 8;
        quint64 lanes = 0;
        for (; steps > 0; --steps, p += 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            lanes += (word & kLow) + ((word >> 8) & kLow);
        }
        lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
        total += static_cast<quint32>(lanes + (lanes >> 32));
    }
    for (; count > 0; --count)
        total += *p++;
    return total;
}

quint32 byteSum(const void* data, std::size_t count) {
#if defined(__SSE2__)
    const auto* p = static_cast<const unsigned char*>(data);
    // psadbw against zero adds sixteen bytes into two 64-bit lanes; four accumulators keep the
    // additions independent, so that the loop runs at the speed of the memory.
    // (Four named variables, not an array: the compiler keeps them in registers.)
    const __m128i zero = _mm_setzero_si128();
    const auto sad = [&zero](const unsigned char* at) {
        return _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), zero);
    };
    __m128i acc0 = zero;
    __m128i acc1 = zero;
    __m128i acc2 = zero;
    __m128i acc3 = zero;
    for (; count >= 64; p += 64, count -= 64) {
        acc0 = _mm_add_epi64(acc0, sad(p));
        acc1 = _mm_add_epi64(acc1, sad(p + 16));
        acc2 = _mm_add_epi64(acc2, sad(p + 32));
        acc3 = _mm_add_epi64(acc3, sad(p + 48));
    }
    for (; count >= 16; p += 16, count -= 16)
        acc0 = _mm_add_epi64(acc0, sad(p));
    const __m128i all = _mm_add_epi64(_mm_add_epi64(acc0, acc1), _mm_add_epi64(acc2, acc3));
    quint64 lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), all);
    quint32 total = static_cast<quint32>(lanes[0] + lanes[1]);
    for (; count > 0; --count)
        total += *p++;
    return total;
#else
    return byteSumWide(data, count);
#endif
}

FileSum fileSum(const QByteArray& name) {
    const std::unique_ptr<QFile> file = openRegularFile(name);
    return file ? fileSum(*file) : FileSum{};
}

FileSum fileSum(const QString& path) {
    return fileSum(QFile::encodeName(path));
}

FileSum fileSum(QFile& file) {
    FileSum sum;
    // A chunk that stays in the processor's cache between the copy out of the page cache and
    // the sum over it.
    constexpr qint64 kChunk = 128 * 1024;
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
    quint32 total = 0;
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char*>(buffer.get()), kChunk);
        if (n < 0)
            return sum;
        if (n == 0)
            break;
        total += byteSum(buffer.get(), static_cast<std::size_t>(n));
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
