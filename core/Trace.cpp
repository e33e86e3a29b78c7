/*
 * Renders bytes from the line, and tick counts, as readable trace text. The three byte forms share
 * one escaping routine and differ in their delimiters and in whether quotes and backslashes are
 * escaped, so control and non-ASCII bytes look alike in each.
 */
#include "core/Trace.h"

#include "core/Clock.h"

namespace flash {

namespace {

void appendEscaped(QString& out, QByteArrayView bytes, bool quoting) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() + 2);
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and give a bad index into
        // kHex; unsigned, it becomes \xE9.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x20 || c >= 0x7F) {
            out += QLatin1String("\\x");
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 0xF]);
        } else {
            // Without quoting a backslash stays single, so a plain text can show a typed \r and a
            // carriage return alike.
            if (quoting && (c == '"' || c == '\\'))
                out += QLatin1Char('\\');
            out += QLatin1Char(ch);
        }
    }
}

} // namespace

QString Trace::quoted(QByteArrayView bytes) {
    QString out(QLatin1Char('"'));
    appendEscaped(out, bytes, true);
    out += QLatin1Char('"');
    return out;
}

QString Trace::plain(QByteArrayView bytes) {
    QString out;
    appendEscaped(out, bytes, false);
    return out;
}

QString Trace::character(char c) {
    QString out(QLatin1Char('\''));
    appendEscaped(out, QByteArrayView(&c, 1), true);
    out += QLatin1Char('\'');
    return out;
}

QString Trace::ticks(int n) {
    // Widened before the multiplication, so a large tick count cannot overflow int.
    return QStringLiteral("%1 ticks, %2 ms").arg(n).arg(static_cast<qint64>(n) * Clock::kTickMs);
}

} // namespace flash
