#pragma once
// Pure helpers of the script language: argument forms, escapes, numbers and the upload header
// line. They take text and return values, so they can be tested and fuzzed on their own.

#include "core/Limits.h"
#include "link/LineDevice.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <variant>

namespace flash::syntax {

// A byte 0x1A ends a script file; nothing after it is read.
constexpr char kEndOfFile = 0x1A;

// The reader's rules for the bytes of a script: CR is dropped; LF ends a line; a line is a
// command line when '_' comes before any ';' at its start (other characters there, such as
// blanks, leave the start open), and only a command line's characters are collected.
class LineScanner {
public:
    enum class Step { Skip, Collect, EndOfCommandLine, EndOfOtherLine };

    Step take(char ch) {
        if (ch == '\r')
            return Step::Skip;
        if (ch == '\n') {
            const bool command = inCommandLine_;
            atLineStart_ = true;
            inCommandLine_ = false;
            collected_ = 0;
            return command ? Step::EndOfCommandLine : Step::EndOfOtherLine;
        }
        if (atLineStart_ && ch == '_') {
            inCommandLine_ = true;
            atLineStart_ = false;
        } else if (atLineStart_ && ch == ';') {
            atLineStart_ = false;
        }
        if (!inCommandLine_)
            return Step::Skip;
        ++collected_;
        return Step::Collect;
    }
    bool inCommandLine() const { return inCommandLine_; }
    // The current command line has more characters than a row of the line table holds: the
    // loader refuses the whole script.
    bool overlong() const { return collected_ > kMaxCommandLine; }

private:
    bool atLineStart_ = true;
    bool inCommandLine_ = false;
    qint64 collected_ = 0;
};

// The commands, found by the first three characters of a stored line, exactly and
// case-sensitively; None for anything else.
enum class Keyword { None, SC, TC, DM, DY, LP, LC, LF, LA, LV, LD, PC, QC, CE, CS, FI, SL };
Keyword keywordOf(QByteArrayView line);

// What the interpreter sees of a stored command line: its text up to the first NUL byte.
QByteArrayView commandText(QByteArrayView stored);

// Quoted, last character dropped: from after the first double quote to the line's last
// character, which is dropped whatever it is. No quote: nothing. A line that ends right after
// the opening quote gives an empty text.
std::optional<QByteArray> quotedArgument(QByteArrayView line);

// The single character after the first double quote; nothing when there is none.
std::optional<char> charAfterQuote(QByteArrayView line);

// Quoted with rest: the text between the first double quote and the next one, and the rest of
// the line after the closing quote with its leading blanks skipped. Nothing without both quotes.
struct QuotedWithRest {
    QByteArray text;
    QByteArray rest;
};
std::optional<QuotedWithRest> quotedWithRest(QByteArrayView line);

// After the first blank (0x20), with the blanks at its start skipped; nothing without a blank.
std::optional<QByteArray> afterFirstBlank(QByteArrayView line);

// The number after the first blank (_DY, _LP); nothing without a blank.
std::optional<qint64> numberArgument(QByteArrayView line);
// The pause after an upload that an _LP line sets, in milliseconds; nothing when the line leaves
// it as it is (no number, 0, negative, or too long for 32 bits in milliseconds).
std::optional<qint32> uploadPauseMs(QByteArrayView line);
// Whether a load address (_LA) or a version text (_LV) fits its buffer; a longer one is refused.
bool loadAddressFits(QByteArrayView text);
bool versionFits(QByteArrayView text);

// _SL, after the first blank: "DTR 0|1 [MS]", "RTS 0|1 [MS]" (set the line, then wait MS
// milliseconds) or "BREAK MS" (a break of MS milliseconds); words apart by blanks or tabs.
struct LineCommand {
    ControlLine line = ControlLine::Dtr;
    bool on = false; // DTR, RTS: 1 raises the line, 0 drops it; BREAK: true
    qint64 ms = 0;   // the wait after DTR or RTS (0: none), the length of the break
};
inline constexpr qint64 kMaxLineMs = 60000;
// What is wrong with an _SL line, in words that name the control line where it is known (the
// level of DTR is 0 or 1, not "high"), and where the offending text starts in the line.
struct LineCommandFault {
    QString text;
    qsizetype at = 0;
};
std::variant<LineCommand, LineCommandFault> lineCommand(QByteArrayView line);

// "^M" becomes `replacement`, scanning left to right and going on after the replaced character.
QByteArray convertCaretM(QByteArrayView text, char replacement);
// "\r" becomes CR, then, in a second pass, "\n" becomes LF.
QByteArray convertBackslashEscapes(QByteArrayView text);

// The upload header line "%s %s %d %x %s\r".
QByteArray headerLine(QByteArrayView word, QByteArrayView loadAddress, qint32 size,
                      quint32 checksum, QByteArrayView version);

} // namespace flash::syntax
