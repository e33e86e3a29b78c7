/*
 * Checks a flash script without running it and gathers what it finds as diagnostics with a
 * severity, a line and a byte column. Bytes go one at a time through State::take(), where a
 * LineScanner picks out the command lines; each finished line goes through endCommandLine() to
 * checkCommand(), which judges it by its keyword and appends to one shared list. Flags carried
 * from line to line follow the _LF, _LA, _LV, _LD chain and an _FI that ends the script, so lines
 * must be fed in script order. finish() completes a last open line and returns the list;
 * checkScript() and checkScriptFile() wrap this sequence for a text and for a file.
 */
#include "script/ScriptCheck.h"

#include "script/LoadCommands.h"
#include "script/ScriptReader.h"
#include "script/ScriptSyntax.h"
#include "transfer/FileFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

namespace flash::check {

using syntax::Keyword;
using syntax::LineScanner;

QString severityName(Severity severity) {
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Note:
        return QStringLiteral("note");
    }
    // Reached only when the value is none of the three enumerators; the name is then empty.
    return {};
}

// Gives "file:line:column: severity: text", such as "a.txt:3:5: warning: ...". A line of 0 marks a
// finding about the script as a whole, as checkScriptFile() makes for a read error, and leaves
// line and column out.
QString formatDiagnostic(const QString& file, const Diagnostic& d) {
    if (d.line <= 0)
        return QStringLiteral("%1: %2: %3").arg(file, severityName(d.severity), d.text);
    return QStringLiteral("%1:%2:%3: %4: %5")
        .arg(file)
        .arg(d.line)
        .arg(d.column)
        .arg(severityName(d.severity), d.text);
}

namespace {

// For message text only: the bytes are decoded in the local encoding, so the result may have fewer
// characters than bytes. Columns must be worked out from the bytes, not from this string.
QString shown(QByteArrayView bytes) {
    return QString::fromLocal8Bit(bytes);
}

// The word a command line starts with, as far as a blank, a tab or a quote, for a message.
QString wordOf(QByteArrayView line) {
    // The cap of 20 bytes keeps a long line without blanks from filling the message.
    qsizetype end = 0;
    while (end < line.size() && end < 20 && line[end] != ' ' && line[end] != '\t' &&
           line[end] != '"')
        ++end;
    // A line that starts with a blank, a tab or a quote would give an empty word, so at least one
    // byte is shown: for "abc with its opening quote, end is 0 and the quote itself is returned.
    // An empty line gives an empty word.
    return shown(line.first(std::max<qsizetype>(end, std::min<qsizetype>(1, line.size()))));
}

// A keyword is an underscore and two letters, hence three bytes; the min() keeps first() within a
// shorter line.
QString keywordText(QByteArrayView line) {
    return shown(line.first(std::min<qsizetype>(3, line.size())));
}

} // namespace

// What the checker remembers between bytes and between lines. Because it all lives here, the
// script may be fed in pieces cut at any byte.
struct ScriptChecker::State {
    QString folder;
    LineScanner scanner;
    qint64 line = 1;
    qint64 column = 0; // bytes of the current line read so far
    // The command line being read, as the reader stores it, and the column of each character.
    QByteArray stored;
    QList<qint64> columns;
    bool overlong = false;
    // A byte 0x1A ended the text; what follows it is not read.
    bool ended = false;
    // Where the 0x1A stood, kept apart because the note about it is written only in finish(), once
    // it is known whether text follows.
    qint64 endLine = 0;
    qint64 endColumn = 0;
    bool textAfterEnd = false;
    // The line of an _FI that always runs; 0 while there is none.
    qint64 finishedAt = 0;
    // Keeps the note to the first command line after the _FI, instead of one for each line that
    // will not run.
    bool afterFinishNoted = false;
    // The upload steps as far as the lines so far may have taken them.
    bool pathOk = false;
    bool addressOk = false;
    bool versionOk = false;
    QList<Diagnostic> found;

    // Uses the current line number, so it has to be called before take() moves on to the next
    // line.
    void report(Severity severity, qint64 column, const QString& text) {
        found.append({severity, line, column, text});
    }
    // The column of the character at `index` of the stored line (its end for the end).
    qint64 columnAt(qsizetype index) const {
        // With nothing stored there is no character to point at: the bytes read so far on the line
        // give the column, and 1 stands in when there are none, as columns count from 1.
        if (columns.isEmpty())
            return column > 0 ? column : 1;
        if (index < columns.size())
            return columns[index];
        // One past the last stored character: with columns 3, 4, 5 an index of 3 gives 6.
        return columns.last() + 1;
    }

    void take(char ch);
    void endCommandLine();
    // One command, at `offset` of the stored line; `conditional` for the rest of a _CE or _CS
    // line, which runs only on a match.
    void checkCommand(QByteArrayView text, qsizetype offset, bool conditional);
    void checkQuoted(QByteArrayView text, qsizetype offset);
    void checkUploadFile(QByteArrayView text, qsizetype offset);
};

// Takes the next byte of the script. The 0x1A is looked for before the scanner sees the byte, so a
// command line it cuts short stays open in the scanner and is still checked by finish().
void ScriptChecker::State::take(char ch) {
    if (ended) {
        // Blanks and line ends after the 0x1A are not worth a note; a single other byte is enough
        // to set the flag.
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
            textAfterEnd = true;
        return;
    }
    if (ch == syntax::kEndOfFile) {
        ended = true;
        endLine = line;
        // The 0x1A itself has not been counted yet: after "_FI" column is 3 and the byte stands in
        // column 4.
        endColumn = column + 1;
        return;
    }
    ++column;
    switch (scanner.take(ch)) {
    case LineScanner::Step::Skip:
        break;
    case LineScanner::Step::Collect:
        if (scanner.overlong()) {
            // Reported once per line, at the first character past the limit. This also holds after
            // an _FI, since an overlong line stops the whole script from running, not just itself.
            if (!overlong) {
                overlong = true;
                report(Severity::Error, column,
                       QStringLiteral("command line longer than %1 characters: the loader "
                                      "refuses the whole script and runs none of it")
                           .arg(kMaxCommandLine));
            }
        } else {
            // stored and columns must grow together, as columnAt() uses an index into one to look
            // up the other. A skipped byte raises column without being stored, so the column can't
            // be worked out from the index alone.
            stored.append(ch);
            columns.append(column);
        }
        break;
    case LineScanner::Step::EndOfCommandLine:
        // Must come before the line number and the column are moved on, because the reports made
        // in it still refer to the line just ended.
        endCommandLine();
        ++line;
        column = 0;
        break;
    case LineScanner::Step::EndOfOtherLine:
        ++line;
        column = 0;
        break;
    }
}

// Checks the collected line, then empties the per-line state for the next one. An overlong line
// gets no further check: only its beginning was stored, and its error is already in the list.
void ScriptChecker::State::endCommandLine() {
    if (!overlong) {
        if (finishedAt > 0) {
            if (!afterFinishNoted) {
                afterFinishNoted = true;
                report(Severity::Note, columnAt(0),
                       QStringLiteral("not run: the script ends at the _FI on line %1")
                           .arg(finishedAt));
            }
        } else {
            const QByteArrayView text = syntax::commandText(stored);
            // commandText() stops at a NUL, so a shorter result means there was one, and its size
            // is the index of that NUL.
            if (text.size() < stored.size()) {
                report(Severity::Warning, columnAt(text.size()),
                       QStringLiteral("a NUL byte ends the command line here: the rest of the "
                                      "line is not looked at"));
            }
            checkCommand(text, 0, false);
        }
    }
    overlong = false;
    stored.clear();
    columns.clear();
}

// Checks the commands whose argument stands in double quotes. The three cases exclude one another,
// and a line with an opening quote that ends with another one passes silently.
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
        // The text is taken from the parser itself, so the message shows what is really used: _SC
        // "abc without a closing quote is reported with the text "ab".
        const auto argument = syntax::quotedArgument(text);
        report(Severity::Warning, columnAt(offset + text.size() - 1),
               QStringLiteral("%1: the line does not end with the closing quote; its last "
                              "character is dropped all the same, so the text is \"%2\"")
                   .arg(keyword, shown(argument.value_or(QByteArray()))));
    }
}

void ScriptChecker::State::checkUploadFile(QByteArrayView text, qsizetype offset) {
    const auto argument = syntax::afterFirstBlank(text);
    if (!argument) {
        report(Severity::Warning, columnAt(offset),
               QStringLiteral("_LF without a blank and a file name after it: the line does "
                              "nothing"));
        return;
    }
    // The argument is the tail of the text, so its start follows from the two sizes: "_LF a.bin"
    // has 9 bytes, the name 5, and the name starts at index 4.
    const qsizetype at = offset + text.size() - argument->size();
    if (argument->isEmpty()) {
        report(Severity::Error, columnAt(at), QStringLiteral("_LF without a file name"));
        return;
    }
    const QString given = pathFromBytes(*argument);
    // A relative name is looked for in the script's folder, not in the folder the checker happens
    // to run in; an absolute name stays as it is.
    const QString path = QDir::isRelativePath(given) ? QDir(folder).filePath(given) : given;
    QString problem;
    switch (uploadFileVerdict(path)) {
    case UploadFileVerdict::Usable:
        return;
    case UploadFileVerdict::CannotOpen: {
        // The verdict only says that the file can't be opened, so the path is looked at again to
        // tell why. Existence is asked first, because isFile() is false for a missing file too.
        const QFileInfo info(path);
        if (!info.exists())
            problem = QStringLiteral("does not exist");
        else if (!info.isFile())
            problem = QStringLiteral("is not a regular file");
        else
            problem = QStringLiteral("cannot be opened for reading");
        break;
    }
    case UploadFileVerdict::TooLarge:
        problem = QStringLiteral("is larger than %1 bytes (2 GiB - 1)")
                      .arg(std::numeric_limits<qint32>::max());
        break;
    }
    QString where;
    // The two differ only for a relative name, where the message adds the full path that was
    // tried.
    if (path != given)
        where = QStringLiteral(" (looked for as %1)").arg(path);
    // A trailing blank can't be seen in the message, yet it makes a different file name.
    if (argument->endsWith(' '))
        where += QStringLiteral(" (the blank at the end of the line is part of the name)");
    // The three texts go in with a single arg() call, so a file name that holds "%2" is shown as
    // it is and not filled in.
    report(Severity::Error, columnAt(at),
           QStringLiteral("upload file \"%1\" %2%3: it cannot be uploaded")
               .arg(given, problem, where));
}

// Judges one command by its keyword. For _CE and _CS it calls itself on the command after the
// closing quote; `offset` then keeps the columns right, and `conditional` keeps a command that may
// not run from being counted as surely run.
void ScriptChecker::State::checkCommand(QByteArrayView text, qsizetype offset, bool conditional) {
    const Keyword keyword = syntax::keywordOf(text);
    const qint64 start = columnAt(offset);
    // Where the argument after the first blank starts.
    auto argumentAt = [&](const std::optional<QByteArray>& argument) {
        // Holds only for an argument that reaches to the end of the text. Without an argument it
        // gives the column just past the text.
        return columnAt(offset + text.size() - (argument ? argument->size() : 0));
    };
    switch (keyword) {
    case Keyword::None: {
        const QByteArray upper = text.toByteArray().toUpper();
        QString hint;
        // Looks the line up again in upper case, only to word the hint: "_lf x" is still ignored,
        // but the message names _LF.
        if (syntax::keywordOf(upper) != Keyword::None)
            hint = QStringLiteral(" (commands are upper case: %1)").arg(keywordText(upper));
        report(Severity::Warning, start,
               QStringLiteral("unknown command \"%1\": the line is ignored%2")
                   .arg(wordOf(text), hint));
        break;
    }
    case Keyword::SC:
    case Keyword::TC:
    case Keyword::DM:
    case Keyword::QC:
    case Keyword::LC:
        checkQuoted(text, offset);
        break;
    case Keyword::PC:
        if (!syntax::charAfterQuote(text)) {
            report(Severity::Warning, start,
                   QStringLiteral("_PC without a character after a double quote: the prompt "
                                  "character stays as it is"));
        }
        break;
    case Keyword::DY: {
        const auto n = syntax::numberArgument(text);
        if (!n) {
            // Two separate findings: no number at all, reported at the command, and a number of 0
            // or less, reported where the number stands.
            report(Severity::Warning, start,
                   QStringLiteral("_DY without a blank and a number after it: no pause"));
        } else if (*n <= 0) {
            report(Severity::Warning, argumentAt(syntax::afterFirstBlank(text)),
                   QStringLiteral("_DY: the number reads as %1: no pause").arg(*n));
        }
        break;
    }
    case Keyword::LP:
        // Parsed a second time only after a refusal, to tell a missing number from one out of
        // range. The upper limit is 2147483647 / 1000 = 2147483 seconds, the most whole seconds
        // whose milliseconds still fit a qint32.
        if (!syntax::uploadPauseMs(text)) {
            const auto n = syntax::numberArgument(text);
            if (!n) {
                report(Severity::Warning, start,
                       QStringLiteral("_LP without a blank and a number after it: the pause "
                                      "after an upload stays as it was"));
            } else {
                report(Severity::Warning, argumentAt(syntax::afterFirstBlank(text)),
                       QStringLiteral("_LP: the number reads as %1, not 1 to %2 seconds: the "
                                      "pause after an upload stays as it was")
                           .arg(*n)
                           .arg(std::numeric_limits<qint32>::max() / 1000));
            }
        }
        break;
    case Keyword::LF:
        checkUploadFile(text, offset);
        // A file that cannot be taken is reported here; the steps after it are checked as if
        // it could.
        pathOk = true;
        break;
    case Keyword::LA: {
        // Each upload step needs the flag of the step before it, uses it up and sets its own.
        // After _LF, _LA, _LV, _LD in order no flag is left, so a second _LD needs the whole chain
        // again.
        if (!pathOk) {
            report(Severity::Warning, start, QStringLiteral("_LA is ignored: no _LF before it"));
            break;
        }
        // A conditional _LA may not run, so the _LF before it may still be waiting: pathOk stays
        // set next to addressOk, and a later plain _LA is not reported as ignored.
        if (!conditional)
            pathOk = false;
        // Set even if the address turns out to be missing or too long below: the fault is reported
        // once, here, and does not bring a further warning at the _LV.
        addressOk = true;
        const auto argument = syntax::afterFirstBlank(text);
        if (!argument) {
            report(Severity::Warning, start,
                   QStringLiteral("_LA without a blank and a load address after it: the "
                                  "upload steps stop here"));
        } else if (!syntax::loadAddressFits(*argument)) {
            report(Severity::Error, argumentAt(argument),
                   QStringLiteral("load address of %1 characters: longer than %2, the loader "
                                  "refuses it")
                       .arg(argument->size())
                       .arg(kLoadAddressSize - 1));
        } else if (argument->isEmpty()) {
            report(Severity::Warning, argumentAt(argument),
                   QStringLiteral("_LA with an empty load address"));
        }
        break;
    }
    case Keyword::LV: {
        if (!addressOk) {
            report(Severity::Warning, start,
                   QStringLiteral("_LV is ignored: no _LA after an _LF before it"));
            break;
        }
        // As for _LA: if this _LV runs only on a match, a later one may still find its _LA unused.
        if (!conditional)
            addressOk = false;
        versionOk = true;
        const auto argument = syntax::afterFirstBlank(text);
        if (!argument) {
            report(Severity::Warning, start,
                   QStringLiteral("_LV without a blank and a version text after it: the "
                                  "upload steps stop here"));
        } else if (!syntax::versionFits(*argument)) {
            report(Severity::Error, argumentAt(argument),
                   QStringLiteral("version text of %1 characters: longer than %2, the loader "
                                  "refuses it")
                       .arg(argument->size())
                       .arg(kVersionSize - 1));
        } else if (argument->isEmpty()) {
            report(Severity::Warning, argumentAt(argument),
                   QStringLiteral("_LV with an empty version text"));
        }
        break;
    }
    case Keyword::LD:
        if (!versionOk) {
            // Names what is missing from the furthest step reached, so addressOk is asked before
            // pathOk. With only an _LF before it, the _LD lacks both _LA and _LV.
            const QString missing = addressOk ? QStringLiteral("no _LV after the _LA before it")
                                    : pathOk  ? QStringLiteral("no _LA and _LV after the _LF "
                                                                "before it")
                                              : QStringLiteral("no _LF, _LA and _LV before it");
            report(Severity::Error, start,
                   QStringLiteral("_LD is ignored: %1, nothing is uploaded").arg(missing));
            break;
        }
        // An _LD that depends on a match may leave the prepared upload unused, so a later _LD can
        // still start it and must not be reported.
        if (!conditional)
            versionOk = false;
        break;
    case Keyword::CE:
    case Keyword::CS: {
        const QString name = keywordText(text);
        const auto parts = syntax::quotedWithRest(text);
        if (!parts) {
            // No parts means one of two things, and the search for a quote tells them apart: there
            // is no opening quote, or there is one that is never closed.
            const qsizetype quote = text.indexOf('"');
            if (quote < 0) {
                report(
                    Severity::Warning, start,
                    QStringLiteral("%1 without a double quote: the line does nothing").arg(name));
            } else {
                report(Severity::Warning, columnAt(offset + quote),
                       QStringLiteral("%1 without the closing quote of its text: the line does "
                                      "nothing")
                           .arg(name));
            }
            break;
        }
        // Escapes are converted first, so that a \r or \n written out in the script is found as
        // the character it stands for.
        const QByteArray wanted = syntax::convertBackslashEscapes(parts->text);
        if (wanted.contains('\r') || wanted.contains('\n')) {
            report(Severity::Warning, columnAt(offset + text.indexOf('"') + 1),
                   QStringLiteral("%1: the text holds a CR or LF (\\r, \\n), which a kept reply "
                                  "never does: it never matches")
                       .arg(name));
        }
        // The rest is the tail of the text: _CE "OK"_LD has 11 bytes, the rest 3, so the inner
        // command starts at index 8.
        const qsizetype restAt = text.size() - parts->rest.size();
        if (parts->rest.isEmpty()) {
            // Points at the closing quote, counted with the text as written, before escapes are
            // converted: in _CE "OK" the opening quote is at index 4, and 4 + 1 + 2 gives index 7.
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
            // The rest may itself be a _CE or _CS. The recursion ends because each rest is shorter
            // than the text it came from, and whatever is nested stays conditional.
            checkCommand(text.sliced(restAt), offset + restAt, true);
        }
        break;
    }
    case Keyword::FI:
        // Only an _FI that runs in any case ends the checking; after a conditional one the
        // following lines may still run and are checked as usual.
        if (!conditional)
            finishedAt = line;
        break;
    }
}

ScriptChecker::ScriptChecker(const QString& folder) : d_(std::make_unique<State>()) {
    d_->folder = folder;
}

// Defined here, where State is a complete type, as the unique_ptr needs that to delete it.
ScriptChecker::~ScriptChecker() = default;

// May be called any number of times before finish(); a line, or even a keyword, may be split
// between two calls.
void ScriptChecker::feed(QByteArrayView bytes) {
    for (const char ch : bytes)
        d_->take(ch);
}

// To be called once, after the last feed(): a second call would add the note about the 0x1A again.
// That note comes last in the list, whatever its line.
QList<Diagnostic> ScriptChecker::finish() {
    State& s = *d_;
    // A last command line without a line feed runs as if one had followed it.
    if (s.scanner.inCommandLine())
        s.endCommandLine();
    if (s.textAfterEnd) {
        s.found.append({Severity::Note, s.endLine, s.endColumn,
                        QStringLiteral("the byte 0x1A ends the script here: the text after it is "
                                       "not read")});
    }
    return s.found;
}

QList<Diagnostic> checkScript(QByteArrayView text, const QString& folder) {
    ScriptChecker checker(folder);
    checker.feed(text);
    return checker.finish();
}

// A script that can't be read to its end gives a single error without a position; findings from
// the part already read are dropped with the checker.
QList<Diagnostic> checkScriptFile(const QString& path) {
    auto fileError = [](const QString& text) {
        return QList<Diagnostic>{{Severity::Error, 0, 0, text}};
    };
    const QFileInfo info(path);
    // Asked before opening, so that a folder gets a message of its own.
    if (info.isDir())
        return fileError(QStringLiteral("cannot read the script: it is a folder"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("cannot open the script: %1").arg(file.errorString()));
    // The runner moves into a script file's folder; a script from a pipe leaves it where it is.
    const bool stream = file.isSequential();
    // The folder is the base for relative _LF names, so it has to be the one the script will run
    // in.
    ScriptChecker checker(stream ? QDir::currentPath() : info.absolutePath());
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return fileError(QStringLiteral("cannot read the script: %1").arg(file.errorString()));
        if (n == 0)
            break;
        total += n;
        // The size of a stream is not known beforehand, so the limit is checked as the bytes come
        // in, before the new block is fed. Exactly kMaxStreamedScript bytes are still accepted,
        // and a regular file has no such limit here.
        if (stream && total > kMaxStreamedScript) {
            return fileError(QStringLiteral("the script from a stream is longer than %1 bytes: "
                                            "the loader refuses it")
                                 .arg(kMaxStreamedScript));
        }
        checker.feed(QByteArrayView(buffer, n));
    }
    return checker.finish();
}

} // namespace flash::check
