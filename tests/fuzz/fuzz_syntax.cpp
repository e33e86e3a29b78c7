// The pure helpers of the script language and the date text of an upload file.
//
// Each helper is compared with a plain reference built from Qt or the C library: the argument
// forms return the right part of the line, the escapes replace exactly their pairs (and never
// grow the text), the number conversion matches strtoll, the header line matches the printf
// format "%s %s %d %x %s\r", and the date text reads back as the same moment to two seconds.

#include "FuzzCheck.h"

#include "core/Numbers.h"
#include "script/ScriptSyntax.h"
#include "transfer/FileFacts.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace syntax = flash::syntax;

namespace {

bool isBlank(char c) {
    return c == ' ';
}

void checkArgumentForms(QByteArrayView line) {
    const qsizetype q = line.indexOf('"');

    const auto quoted = syntax::quotedArgument(line);
    FUZZ_CHECK(quoted.has_value() == (q >= 0), "quotedArgument presence");
    if (quoted) {
        // From after the quote to the line's end, the last character dropped.
        const qsizetype expected = std::max<qsizetype>(line.size() - q - 2, 0);
        FUZZ_CHECK(quoted->size() == expected, "quotedArgument size %lld, expected %lld",
                   (long long)quoted->size(), (long long)expected);
        FUZZ_CHECK(line.sliced(q + 1).startsWith(*quoted), "quotedArgument is not the text");
    }

    const auto c = syntax::charAfterQuote(line);
    FUZZ_CHECK(c.has_value() == (q >= 0 && q + 1 < line.size()), "charAfterQuote presence");
    if (c)
        FUZZ_CHECK(*c == line[q + 1], "charAfterQuote value");

    const auto parts = syntax::quotedWithRest(line);
    const qsizetype close = q >= 0 ? line.indexOf('"', q + 1) : -1;
    FUZZ_CHECK(parts.has_value() == (close >= 0), "quotedWithRest presence");
    if (parts) {
        FUZZ_CHECK(parts->text == line.sliced(q + 1, close - q - 1), "quotedWithRest text");
        FUZZ_CHECK(!parts->text.contains('"'), "quotedWithRest text holds a quote");
        FUZZ_CHECK(line.endsWith(parts->rest), "quotedWithRest rest is not the line's end");
        FUZZ_CHECK(parts->rest.isEmpty() || !isBlank(parts->rest.front()),
                   "quotedWithRest rest starts with a blank");
        const QByteArrayView after = line.sliced(close + 1);
        FUZZ_CHECK(after.size() >= parts->rest.size(), "quotedWithRest rest too long");
        for (qsizetype i = 0; i < after.size() - parts->rest.size(); ++i)
            FUZZ_CHECK(isBlank(after[i]), "quotedWithRest skipped a non-blank");
    }

    const qsizetype b = line.indexOf(' ');
    const auto tail = syntax::afterFirstBlank(line);
    FUZZ_CHECK(tail.has_value() == (b >= 0), "afterFirstBlank presence");
    if (tail) {
        FUZZ_CHECK(line.endsWith(*tail), "afterFirstBlank is not the line's end");
        FUZZ_CHECK(tail->isEmpty() || !isBlank(tail->front()), "afterFirstBlank starts blank");
        for (qsizetype i = b; i < line.size() - tail->size(); ++i)
            FUZZ_CHECK(isBlank(line[i]), "afterFirstBlank skipped a non-blank");
    }
}

void checkNumber(QByteArrayView text) {
    const QByteArray copy = text.toByteArray(); // a NUL ends the number as any non-digit does
    errno = 0;
    long long expected = std::strtoll(copy.constData(), nullptr, 10);
    // The helper saturates symmetrically.
    if (expected == LLONG_MIN)
        expected = -LLONG_MAX;
    const qint64 got = flash::decimalNumber(text);
    FUZZ_CHECK(got == expected, "toNumber %lld, strtoll %lld", (long long)got, expected);
}

void checkEscapes(QByteArrayView text, char replacement) {
    const QByteArray caret = syntax::convertCaretM(text, replacement);
    FUZZ_CHECK(caret.size() <= text.size(), "^M conversion grew the text");
    QByteArray reference = text.toByteArray();
    reference.replace("^M", QByteArray(1, replacement));
    FUZZ_CHECK(caret == reference, "^M conversion differs from a plain replacement");

    const QByteArray escaped = syntax::convertBackslashEscapes(text);
    FUZZ_CHECK(escaped.size() <= text.size(), "backslash escapes grew the text");
    QByteArray twoPasses = text.toByteArray();
    twoPasses.replace("\\r", "\r");
    twoPasses.replace("\\n", "\n");
    FUZZ_CHECK(escaped == twoPasses, "backslash escapes differ from two plain passes");
}

void checkHeader(QByteArrayView word, QByteArrayView address, qint32 size, quint32 checksum,
                 QByteArrayView version) {
    const QByteArray line = syntax::headerLine(word, address, size, checksum, version);
    FUZZ_CHECK(line.endsWith('\r'), "header does not end in CR");
    FUZZ_CHECK(line.size() == word.size() + address.size() + version.size() +
                                  QByteArray::number(size).size() +
                                  QByteArray::number(checksum, 16).size() + 5,
               "header size");
    if (word.contains('\0') || address.contains('\0') || version.contains('\0'))
        return;
    char reference[1024];
    const QByteArray w = word.toByteArray(), a = address.toByteArray(), v = version.toByteArray();
    const int n = std::snprintf(reference, sizeof reference, "%s %s %d %x %s\r", w.constData(),
                                a.constData(), int(size), unsigned(checksum), v.constData());
    FUZZ_CHECK(n >= 0 && n < int(sizeof reference), "reference header too long");
    FUZZ_CHECK(line == QByteArrayView(reference, n), "header differs from the printf format");
}

void checkDate(qint64 msecs) {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
    if (!moment.isValid())
        return;
    const QByteArray text = flash::dateText(moment);
    // month/day/year_hour:minutes:seconds
    const QList<QByteArray> halves = text.split('_');
    FUZZ_CHECK(halves.size() == 2, "date text %s", text.constData());
    const QList<QByteArray> date = halves[0].split('/');
    const QList<QByteArray> time = halves[1].split(':');
    FUZZ_CHECK(date.size() == 3 && time.size() == 3, "date text %s", text.constData());
    FUZZ_CHECK(time[1].size() == 2 && time[2].size() == 2, "minutes/seconds not two digits: %s",
               text.constData());
    bool ok[6] = {};
    const int month = date[0].toInt(&ok[0]), day = date[1].toInt(&ok[1]);
    const int year = date[2].toInt(&ok[2]);
    const int hour = time[0].toInt(&ok[3]), minute = time[1].toInt(&ok[4]);
    const int second = time[2].toInt(&ok[5]);
    for (bool b : ok)
        FUZZ_CHECK(b, "date text field not a number: %s", text.constData());
    FUZZ_CHECK(second % 2 == 0, "odd seconds in %s", text.constData());
    const QDateTime back(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
    FUZZ_CHECK(back.isValid(), "date text %s is no moment", text.constData());
    // The whole seconds of the moment (rounded down, also before 1970), then down to even.
    const qint64 ms = moment.toMSecsSinceEpoch();
    const qint64 wholeSeconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    const qint64 expected = wholeSeconds - (((wholeSeconds % 2) + 2) % 2);
    FUZZ_CHECK(back.toSecsSinceEpoch() == expected, "date text %s is %lld, expected %lld",
               text.constData(), (long long)back.toSecsSinceEpoch(), (long long)expected);
}

template <typename T> T take(QByteArrayView& in) {
    T value{};
    const qsizetype n = std::min<qsizetype>(in.size(), sizeof(T));
    std::memcpy(&value, in.data(), size_t(n));
    in = in.sliced(n);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView line(reinterpret_cast<const char*>(data), qsizetype(size));

    checkArgumentForms(line);
    checkNumber(line);
    checkEscapes(line, '\r');
    checkEscapes(line, ' ');

    // The header: numbers from the first bytes, then three texts separated by 0xFF.
    QByteArrayView in = line;
    const qint32 fileSize = take<qint32>(in);
    const quint32 checksum = take<quint32>(in);
    QByteArrayView fields[3];
    for (QByteArrayView& field : fields) {
        const qsizetype end = in.indexOf('\xff');
        field = end < 0 ? in : in.first(end);
        in = end < 0 ? QByteArrayView() : in.sliced(end + 1);
    }
    checkHeader(fields[0], fields[1], fileSize, checksum, fields[2]);

    // The date: a moment within some eighteen million years of 1970 (at the very edges of its
    // range Qt cannot build a moment back from its own fields), from the first eight bytes.
    QByteArrayView dateBytes = line;
    checkDate(take<qint64>(dateBytes) / 16);
    return 0;
}
