/*
 * Makes text printable on a terminal and writes it out. Texts for lines and cells pass through
 * escapeText(), progressText() only builds its text, and printLine() hands its bytes to
 * writeBytes(), which flushes at once.
 */
#include "core/ConsoleText.h"

#include "core/Messages.h"
#include "core/Numbers.h"

#include <cmath>

namespace flash {

QString escapeText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        const bool control =
            (u < 0x20 && u != '\r' && u != '\n' && u != '\t') || (u >= 0x7F && u < 0xA0);
        // ESC (0x1B) becomes the four characters \x1B. A backslash in the text stays single, so
        // the result is for reading, not for decoding back.
        if (control)
            out += QStringLiteral("\\x") +
                   QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

QString oneLine(const QString& text) {
    // Trimming comes before the replacement, so a line break at the end leaves no " / " behind.
    QString line = withLineFeeds(text).trimmed();
    line.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return escapeText(line);
}

QString progressText(const QString& file, qint64 sent, qint64 total, qint64 elapsedMs,
                     double lineBytesPerSecond) {
    // An empty file counts as 100 % instead of dividing by zero; the division cuts, so 1999 of
    // 2000 bytes show 99 %.
    const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    QString text =
        QStringLiteral("%1: %2 of %3 bytes (%4%)").arg(file).arg(sent).arg(total).arg(percent);
    const UploadPace pace = uploadPace(sent, total, elapsedMs, lineBytesPerSecond);
    // The 1e-9 keeps a rate whose tenfold falls a hair below a whole number from losing a tenth.
    if (pace.known)
        text += QStringLiteral(", %1 KiB/s%2, %3 s left")
                    // Cut to its tenth: 11.25 KiB/s is shown as 11.2, never above the line.
                    .arg(std::floor(pace.bytesPerSecond / 1024.0 * 10.0 + 1e-9) / 10.0, 0, 'f', 1)
                    .arg(pace.atLineRate ? QStringLiteral(" (line rate)") : QString())
                    .arg(pace.secondsLeft);
    return text;
}

void writeBytes(FILE* f, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
    std::fflush(f);
}

void printLine(FILE* f, const QString& text) {
    // Line feeds inside the text survive the escaping, so such a text takes several lines.
    writeBytes(f, escapeText(text).toLocal8Bit() + '\n');
}

} // namespace flash
