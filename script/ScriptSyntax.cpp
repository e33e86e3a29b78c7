/*
 * Takes a stored command line apart: which command it is, what argument follows in one of several
 * quoted or blank-separated forms, and, for an upload, the escapes and the header text. The
 * functions keep no state. Most hand back copies; commandText alone returns a view into the
 * caller's bytes. For text arguments an empty optional means the argument is missing, which
 * differs from one that is there but empty. lineCommand splits its line into words itself and
 * answers with either a command or a fault and its position.
 */
#include "script/ScriptSyntax.h"

#include "core/Numbers.h"

#include <QList>
#include <limits>

namespace flash::syntax {

// Whatever follows the first three characters does not change the match, even without a blank:
// "_SCx" is SC, while "_sc" is None. The min keeps first() inside a line shorter than three
// characters, which then matches no entry.
Keyword keywordOf(QByteArrayView line) {
    static constexpr struct {
        const char* text;
        Keyword keyword;
    } kKeywords[] = {
        {"_SC", Keyword::SC}, {"_TC", Keyword::TC}, {"_DM", Keyword::DM}, {"_DY", Keyword::DY},
        {"_LP", Keyword::LP}, {"_LC", Keyword::LC}, {"_LF", Keyword::LF}, {"_LA", Keyword::LA},
        {"_LV", Keyword::LV}, {"_LD", Keyword::LD}, {"_PC", Keyword::PC}, {"_QC", Keyword::QC},
        {"_CE", Keyword::CE}, {"_CS", Keyword::CS}, {"_FI", Keyword::FI}, {"_SL", Keyword::SL}};
    const QByteArrayView first = line.first(std::min<qsizetype>(3, line.size()));
    for (const auto& k : kKeywords) {
        if (first == k.text)
            return k.keyword;
    }
    return Keyword::None;
}

// The result points into `stored`, so it holds only as long as those bytes are kept unchanged.
QByteArrayView commandText(QByteArrayView stored) {
    const qsizetype nul = stored.indexOf('\0');
    return nul < 0 ? stored : stored.first(nul);
}

std::optional<QByteArray> quotedArgument(QByteArrayView line) {
    const qsizetype q = line.indexOf('"');
    if (q < 0)
        return std::nullopt;
    // Besides what precedes the quote, two characters go: the quote and the line's last one. `_SC
    // "abc"` has 9 characters with the quote at 4, so 9 - 4 - 2 = 3 gives abc. With a blank after
    // the closing quote, the blank is dropped instead and the quote stays in the text.
    const qsizetype length = line.size() - q - 2;
    // -1 when the quote ends the line, 0 when a single character follows it.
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

// Skips 0x20 only; a leading tab stays part of the argument.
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
    // When the closing quote ends the line, close + 1 equals the line's size, which sliced()
    // allows, and the rest is empty.
    return QuotedWithRest{line.sliced(open + 1, close - open - 1).toByteArray(),
                          skipBlanks(line.sliced(close + 1))};
}

std::optional<QByteArray> afterFirstBlank(QByteArrayView line) {
    const qsizetype b = line.indexOf(' ');
    if (b < 0)
        return std::nullopt;
    // The slice starts at the blank itself, which skipBlanks removes with those behind it. Only
    // blanks after the command give an empty text, not nullopt.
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
    // The product fits because the limit was divided beforehand: 2147483 becomes 2147483000, while
    // 2147484 has already been turned away.
    return static_cast<qint32>(*n * 1000);
}

namespace {

// The words of a text apart by blanks and tabs, each with where it starts.
struct Word {
    // A view into the line, so a Word must not outlive the line's bytes.
    QByteArrayView text;
    qsizetype at = 0;
};

// `offset` is where `text` starts in the whole line, so that `at` counts from the line's start: in
// "_SL DTR 1" the text starts at 3 and the words are at 4 and 8.
QList<Word> wordsOf(QByteArrayView text, qsizetype offset) {
    QList<Word> words;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        words.append({text.sliced(start, i - start), offset + start});
    }
    return words;
}

// Milliseconds from `least` to kMaxLineMs, digits only.
std::optional<qint64> milliseconds(QByteArrayView word, qint64 least) {
    if (word.isEmpty())
        return std::nullopt;
    // Checked before the conversion, so a sign, a decimal point or trailing letters refuse the
    // word.
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const qint64 ms = decimalNumber(word);
    if (ms < least || ms > kMaxLineMs)
        return std::nullopt;
    return ms;
}

QString shownWord(QByteArrayView word) {
    return QString::fromLocal8Bit(word);
}

} // namespace

// Checks the words from left to right and returns the first fault met. Its position is the start
// of the wrong word, or the line's size when a word is missing.
std::variant<LineCommand, LineCommandFault> lineCommand(QByteArrayView line) {
    const qsizetype blank = line.indexOf(' ');
    const QList<Word> words = blank < 0 ? QList<Word>() : wordsOf(line.sliced(blank), blank);
    if (words.isEmpty())
        return LineCommandFault{QStringLiteral("no line after it: DTR, RTS or BREAK"), line.size()};
    LineCommand command;
    const QByteArrayView name = words[0].text;
    if (name == "DTR" || name == "RTS") {
        command.line = name == "DTR" ? ControlLine::Dtr : ControlLine::Rts;
    } else if (name == "BREAK") {
        command.line = ControlLine::Break;
        command.on = true;
    } else {
        // The upper-case copy serves only the hint: "dtr" is still refused, with "(upper case:
        // DTR)" added to the message.
        const QByteArray upper = name.toByteArray().toUpper();
        const bool known = upper == "DTR" || upper == "RTS" || upper == "BREAK";
        return LineCommandFault{
            QStringLiteral("no line \"%1\": DTR, RTS or BREAK%2")
                .arg(shownWord(name),
                     known ? QStringLiteral(" (upper case: %1)").arg(shownWord(upper)) : QString()),
            words[0].at};
    }
    const QString lineName = controlLineName(command.line);
    // Index of the word that holds the milliseconds: 1 for BREAK, 2 once DTR or RTS has used a
    // word for its level.
    qsizetype next = 1;
    if (command.line != ControlLine::Break) {
        if (words.size() < 2)
            return LineCommandFault{QStringLiteral("%1 without a level: 0 or 1").arg(lineName),
                                    line.size()};
        if (words[1].text != "0" && words[1].text != "1")
            return LineCommandFault{QStringLiteral("the level of %1 is 0 or 1, not \"%2\"")
                                        .arg(lineName, shownWord(words[1].text)),
                                    words[1].at};
        command.on = words[1].text == "1";
        next = 2;
    } else if (words.size() < 2) {
        return LineCommandFault{QStringLiteral("BREAK without its length in milliseconds"),
                                line.size()};
    }
    const QString what = command.line == ControlLine::Break
                             ? QStringLiteral("the length of BREAK")
                             : QStringLiteral("the wait after %1").arg(lineName);
    if (next < words.size()) {
        // For DTR and RTS a 0 is accepted and equals leaving the wait out; a break needs at least
        // 1 ms.
        const qint64 least = command.line == ControlLine::Break ? 1 : 0;
        const auto ms = milliseconds(words[next].text, least);
        // The script's own word goes in with the last arg(), so a "%1" inside it is shown as
        // written and not filled in.
        if (!ms)
            return LineCommandFault{QStringLiteral("%1 is %2 to %3 ms, not \"%4\"")
                                        .arg(what)
                                        .arg(least)
                                        .arg(kMaxLineMs)
                                        .arg(shownWord(words[next].text)),
                                    words[next].at};
        command.ms = *ms;
        ++next;
    }
    // Whatever is left is a fault: "_SL BREAK 250 x" is refused at position 14, the x.
    if (next < words.size())
        return LineCommandFault{QStringLiteral("nothing may follow %1, not \"%2\"")
                                    .arg(what, shownWord(words[next].text)),
                                words[next].at};
    return command;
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
    // Each step adds one character and uses up one or two, so the output never outgrows the input.
    // A marker at the very end has no partner and is copied.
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
    // The backslash has no escape of its own: two backslashes and an n give one backslash and LF.
    return replacePairs(replacePairs(text, '\\', 'r', '\r'), '\\', 'n', '\n');
}

// The size is decimal, the checksum lower-case hex without prefix or padding: LF, 1000, 256, 0xab
// and 2 give "LF 1000 256 ab 2" and a CR. An empty address or version still leaves its blanks in
// place.
QByteArray headerLine(QByteArrayView word, QByteArrayView loadAddress, qint32 size,
                      quint32 checksum, QByteArrayView version) {
    QByteArray line;
    // 24 covers the rest at its longest: four blanks and the CR, 11 characters for a signed 32-bit
    // size and 8 hex digits for the checksum.
    line.reserve(word.size() + loadAddress.size() + version.size() + 24);
    line.append(word).append(' ').append(loadAddress).append(' ');
    line.append(QByteArray::number(size)).append(' ');
    line.append(QByteArray::number(checksum, 16)).append(' ');
    line.append(version).append('\r');
    return line;
}

} // namespace flash::syntax
