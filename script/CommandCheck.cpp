// The checker's rules for each command other than the upload steps: what its line does when
// it runs, told from the interpreter's argument rules.

#include "script/CheckState.h"

#include <limits>

namespace flash::check {

using syntax::Keyword;

QString shown(QByteArrayView bytes) {
    return QString::fromLocal8Bit(bytes);
}

// The length is capped because first() must not ask for more bytes than the line has.
QString keywordText(QByteArrayView line) {
    return shown(line.first(std::min<qsizetype>(3, line.size())));
}

namespace {

// The word a command line starts with, as far as a blank, a tab or a quote, for a message.
QString wordOf(QByteArrayView line) {
    // Stops after 20 characters, so that a long line without blanks does not fill the message.
    qsizetype end = 0;
    while (end < line.size() && end < 20 && line[end] != ' ' && line[end] != '\t' &&
           line[end] != '"')
        ++end;
    // A line that starts with a blank, a tab or a quote gives end 0; its first character is shown
    // then, so the message does not name an empty word. An empty line still gives an empty text.
    return shown(line.first(std::max<qsizetype>(end, std::min<qsizetype>(1, line.size()))));
}

// Where the argument after the first blank starts (the line's end when there is none).
qsizetype argumentOffset(QByteArrayView text) {
    // The argument is the tail of the text, so the sizes give its place: for "_DY 5" that is 5 - 1
    // = 4.
    const auto argument = syntax::afterFirstBlank(text);
    return text.size() - (argument ? argument->size() : 0);
}

} // namespace

// The order of the tests matters. Without a quote the first one returns its warning, which also
// keeps back() away from an empty text. A lone opening quote at the end has to be caught before
// the last test, which would take it for a closing one.
void ScriptChecker::State::checkQuoted(QByteArrayView text, qsizetype offset) {
    const qsizetype quote = text.indexOf('"');
    const QString keyword = keywordText(text);
    if (quote < 0) {
        report(Severity::Warning, columnAt(offset),
               QStringLiteral("%1 without a double quote: the line does nothing").arg(keyword));
    } else if (quote == text.size() - 1) {
        report(Severity::Warning, columnAt(offset + quote),
               QStringLiteral("%1: the line ends at the opening quote: its text is empty")
                   .arg(keyword));
    } else if (text.back() != '"') {
        // Taken from the shared syntax code, so that the message shows the text as that code cuts
        // it: for _SC "abc it names "ab", the c being dropped in place of a quote.
        const auto argument = syntax::quotedArgument(text);
        report(Severity::Warning, columnAt(offset + text.size() - 1),
               QStringLiteral("%1: the line does not end with the closing quote; its last "
                              "character is dropped all the same, so the text is \"%2\"")
                   .arg(keyword, shown(argument.value_or(QByteArray()))));
    }
}

// Picks the rule by keyword. checkComparison() calls back into it for the command behind a
// comparison, each time with a shorter tail of the line, so the recursion ends. `conditional`
// matters to the upload steps and _FI, which change what is known about the lines that follow.
void ScriptChecker::State::checkCommand(QByteArrayView text, qsizetype offset, bool conditional) {
    const Keyword keyword = syntax::keywordOf(text);
    switch (keyword) {
    case Keyword::None:
        checkUnknown(text, offset);
        break;
    case Keyword::SC:
    case Keyword::TC:
    case Keyword::DM:
    case Keyword::QC:
    case Keyword::LC:
        checkQuoted(text, offset);
        break;
    case Keyword::PC:
        if (!syntax::charAfterQuote(text)) {
            report(Severity::Warning, columnAt(offset),
                   QStringLiteral("_PC without a character after a double quote: the prompt "
                                  "character stays as it is"));
        }
        break;
    case Keyword::DY:
        checkPause(text, offset);
        break;
    case Keyword::LP:
        checkUploadPause(text, offset);
        break;
    case Keyword::LF:
    case Keyword::LA:
    case Keyword::LV:
    case Keyword::LD:
        // Behind a comparison the step may not run, so checkStep() must then keep both outcomes
        // possible.
        checkStep(keyword, text, offset, conditional);
        break;
    case Keyword::CE:
    case Keyword::CS:
        checkComparison(text, offset);
        break;
    // An _FI behind a comparison may not run, so it must not mark the script as finished.
    case Keyword::FI:
        if (!conditional)
            finishedAt = line;
        break;
    case Keyword::SL:
        checkControlLine(text, offset);
        break;
    }
}

void ScriptChecker::State::checkUnknown(QByteArrayView text, qsizetype offset) {
    // Only reached when the text as written is no keyword, so a match in upper case means that the
    // case alone is wrong: "_dy 5" gets the hint _DY.
    const QByteArray upper = text.toByteArray().toUpper();
    QString hint;
    if (syntax::keywordOf(upper) != Keyword::None)
        hint = QStringLiteral(" (commands are upper case: %1)").arg(keywordText(upper));
    report(Severity::Warning, columnAt(offset),
           QStringLiteral("unknown command \"%1\": the line is ignored%2").arg(wordOf(text), hint));
}

void ScriptChecker::State::checkPause(QByteArrayView text, qsizetype offset) {
    const auto n = syntax::numberArgument(text);
    if (!n) {
        report(Severity::Warning, columnAt(offset),
               QStringLiteral("_DY without a blank and a number after it: no pause"));
    } else if (*n <= 0) {
        // The column is that of the number, not of the keyword, since the number is what has to
        // change.
        report(Severity::Warning, columnAt(offset + argumentOffset(text)),
               QStringLiteral("_DY: the number reads as %1: no pause").arg(*n));
    }
}

void ScriptChecker::State::checkUploadPause(QByteArrayView text, qsizetype offset) {
    // The shared syntax code decides whether the value is accepted; what follows only finds out
    // why it was not. A missing number and one out of range get different messages.
    if (syntax::uploadPauseMs(text))
        return;
    const auto n = syntax::numberArgument(text);
    if (!n) {
        report(Severity::Warning, columnAt(offset),
               QStringLiteral("_LP without a blank and a number after it: the pause after an "
                              "upload stays as it was"));
    } else {
        // The upper limit is 2147483647 / 1000 = 2147483 seconds, the most whose milliseconds
        // still fit a signed 32-bit number.
        report(Severity::Warning, columnAt(offset + argumentOffset(text)),
               QStringLiteral("_LP: the number reads as %1, not 1 to %2 seconds: the pause "
                              "after an upload stays as it was")
                   .arg(*n)
                   .arg(std::numeric_limits<qint32>::max() / 1000));
    }
}

void ScriptChecker::State::checkControlLine(QByteArrayView text, qsizetype offset) {
    const auto command = syntax::lineCommand(text);
    // An error and not a warning, because the interpreter ends the script on the same fault.
    // fault->at counts from the start of the command, so the offset is added to find the column.
    if (const auto* fault = std::get_if<syntax::LineCommandFault>(&command))
        report(Severity::Error, columnAt(offset + fault->at),
               QStringLiteral("_SL: ") + fault->text);
}

// _CE and _CS: the text to compare in quotes, then the command that runs on a match.
void ScriptChecker::State::checkComparison(QByteArrayView text, qsizetype offset) {
    const QString name = keywordText(text);
    const auto parts = syntax::quotedWithRest(text);
    if (!parts) {
        const qsizetype quote = text.indexOf('"');
        if (quote < 0) {
            report(Severity::Warning, columnAt(offset),
                   QStringLiteral("%1 without a double quote: the line does nothing").arg(name));
        } else {
            report(Severity::Warning, columnAt(offset + quote),
                   QStringLiteral("%1 without the closing quote of its text: the line does "
                                  "nothing")
                       .arg(name));
        }
        return;
    }
    // Converted before the test, so that a \r written as a backslash and a letter is found too.
    const QByteArray wanted = syntax::convertBackslashEscapes(parts->text);
    if (wanted.contains('\r') || wanted.contains('\n')) {
        report(Severity::Warning, columnAt(offset + text.indexOf('"') + 1),
               QStringLiteral("%1: the text holds a CR or LF (\\r, \\n), which a kept reply "
                              "never does: it never matches")
                   .arg(name));
    }
    // The rest is the tail of the text, so its start follows from the sizes: in _CE "OK"_FI it is
    // 11 - 3 = 8.
    const qsizetype restAt = text.size() - parts->rest.size();
    if (parts->rest.isEmpty()) {
        // Points at the closing quote. The size is that of the text as written, before its escapes
        // are converted, because columns count the characters of the script.
        report(Severity::Warning, columnAt(offset + text.indexOf('"') + 1 + parts->text.size()),
               QStringLiteral("%1: nothing after the closing quote: a match only shows an "
                              "error message")
                   .arg(name));
    } else if (parts->rest.front() != '_') {
        report(Severity::Warning, columnAt(offset + restAt),
               QStringLiteral("%1: what follows the closing quote is no command (it does "
                              "not start with '_'): a match does nothing")
                   .arg(name));
    } else {
        // The offset moves along with the slice, so findings in the inner command still get their
        // column in the whole line. It is conditional however deep the comparisons are nested.
        checkCommand(text.sliced(restAt), offset + restAt, true);
    }
}

} // namespace flash::check
