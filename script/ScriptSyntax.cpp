#include "script/ScriptSyntax.h"

#include "core/Numbers.h"

#include <limits>

namespace flash::syntax {

Keyword keywordOf(QByteArrayView line) {
    static constexpr struct {
        const char* text;
        Keyword keyword;
    } kKeywords[] = {{"_SC", Keyword::SC}, {"_TC", Keyword::TC}, {"_DM", Keyword::DM},
                     {"_DY", Keyword::DY}, {"_LP", Keyword::LP}, {"_LC", Keyword::LC},
                     {"_LF", Keyword::LF}, {"_LA", Keyword::LA}, {"_LV", Keyword::LV},
                     {"_LD", Keyword::LD}, {"_PC", Keyword::PC}, {"_QC", Keyword::QC},
                     {"_CE", Keyword::CE}, {"_CS", Keyword::CS}, {"_FI", Keyword::FI}};
    const QByteArrayView first = line.first(std::min<qsizetype>(3, line.size()));
    for (const auto& k : kKeywords) {
        if (first == k.text)
            return k.keyword;
    }
    return Keyword::None;
}

QByteArrayView commandText(QByteArrayView stored) {
    const qsizetype nul = stored.indexOf('\0');
    return nul < 0 ? stored : stored.first(nul);
}

std::optional<QByteArray> quotedArgument(QByteArrayView line) {
    const qsizetype q = line.indexOf('"');
    if (q < 0)
        return std::nullopt;
    const qsizetype length = line.size() - q - 2;
    if (length <= 0)
        return QByteArray();
    return line.sliced(q + 1, length).toByteArray();
}

std::optional<char> charAfterQuote(QByteArrayView line) {
    const qsizetype q = line.indexOf('"');
    if (q < 0 || q + 1 >= line.size())
        return std::nullopt;
    return line[q + 1];
}

static QByteArray skipBlanks(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    return text.sliced(i).toByteArray();
}

std::optional<QuotedWithRest> quotedWithRest(QByteArrayView line) {
    const qsizetype open = line.indexOf('"');
    if (open < 0)
        return std::nullopt;
    const qsizetype close = line.indexOf('"', open + 1);
    if (close < 0)
        return std::nullopt;
    return QuotedWithRest{line.sliced(open + 1, close - open - 1).toByteArray(),
                          skipBlanks(line.sliced(close + 1))};
}

std::optional<QByteArray> afterFirstBlank(QByteArrayView line) {
    const qsizetype b = line.indexOf(' ');
    if (b < 0)
        return std::nullopt;
    return skipBlanks(line.sliced(b));
}

std::optional<qint64> numberArgument(QByteArrayView line) {
    const auto arg = afterFirstBlank(line);
    if (!arg)
        return std::nullopt;
    return decimalNumber(*arg);
}

std::optional<qint32> uploadPauseMs(QByteArrayView line) {
    const auto n = numberArgument(line);
    // A negative pause, or one that does not fit 32 bits in milliseconds, is ignored.
    if (!n || *n <= 0 || *n > std::numeric_limits<qint32>::max() / 1000)
        return std::nullopt;
    return static_cast<qint32>(*n * 1000);
}

bool loadAddressFits(QByteArrayView text) {
    return text.size() <= kMaxLoadAddress;
}

bool versionFits(QByteArrayView text) {
    return text.size() <= kMaxVersion;
}

// Every `marker` followed by `letter` becomes `replacement`, scanning left to right and going on
// after the replaced character.
static QByteArray replacePairs(QByteArrayView text, char marker, char letter, char replacement) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == marker && i + 1 < text.size() && text[i + 1] == letter) {
            out.append(replacement);
            ++i;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

QByteArray convertCaretM(QByteArrayView text, char replacement) {
    return replacePairs(text, '^', 'M', replacement);
}

QByteArray convertBackslashEscapes(QByteArrayView text) {
    return replacePairs(replacePairs(text, '\\', 'r', '\r'), '\\', 'n', '\n');
}

QByteArray headerLine(QByteArrayView word, QByteArrayView loadAddress, qint32 size,
                      quint32 checksum, QByteArrayView version) {
    QByteArray line;
    line.reserve(word.size() + loadAddress.size() + version.size() + 24);
    line.append(word).append(' ').append(loadAddress).append(' ');
    line.append(QByteArray::number(size)).append(' ');
    line.append(QByteArray::number(checksum, 16)).append(' ');
    line.append(version).append('\r');
    return line;
}

} // namespace flash::syntax
