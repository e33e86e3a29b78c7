/*
 * Goes through a script byte by byte and collects findings about it without running anything.
 * checkScript and checkScriptFile each feed a ScriptChecker the text in order and then take the
 * result of finish, which comes last because it closes an unfinished command line. Each byte
 * passes through State::take, which tracks the position and stores the bytes of a command line; at
 * the line's end endCommandLine judges what was stored and empties it for the next.
 */
#include "script/ScriptChecker.h"

#include "script/CheckState.h"
#include "script/ScriptReader.h"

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
    return {};
}

QString formatDiagnostic(const QString& file, const Diagnostic& d) {
    if (d.line <= 0)
        return QStringLiteral("%1: %2: %3").arg(file, severityName(d.severity), d.text);
    return QStringLiteral("%1:%2:%3: %4: %5")
        .arg(file)
        .arg(d.line)
        .arg(d.column)
        .arg(severityName(d.severity), d.text);
}

void ScriptChecker::State::take(char ch) {
    // Line and column stand still from here on, and blanks or line ends after the 0x1A are no
    // reason for a note.
    if (ended) {
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n')
            textAfterEnd = true;
        return;
    }
    if (ch == syntax::kEndOfFile) {
        ended = true;
        endLine = line;
        endColumn = column + 1;
        return;
    }
    ++column;
    switch (scanner.take(ch)) {
    case LineScanner::Step::Skip:
        break;
    case LineScanner::Step::Collect:
        if (scanner.overlong()) {
            // The flag keeps it to one error per line, placed at the byte where the scanner first
            // says so; the bytes after it are dropped.
            if (!overlong) {
                overlong = true;
                report(Severity::Error, column,
                       QStringLiteral("command line longer than %1 characters: the loader "
                                      "refuses the whole script and runs none of it")
                           .arg(kMaxCommandLine));
            }
        } else {
            // Both lists grow together, so columns[i] is the place of stored[i] even when bytes
            // were skipped: if the second byte of a line is skipped, the third becomes index 1
            // with column 3.
            stored.append(ch);
            columns.append(column);
        }
        break;
    case LineScanner::Step::EndOfCommandLine:
        // Runs before the line is counted up, since report is given a column but no line number.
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

void ScriptChecker::State::endCommandLine() {
    if (!overlong) {
        // Lines count from 1, so 0 means no _FI so far. Only the first command line after it gets
        // the note.
        if (finishedAt > 0) {
            if (!afterFinishNoted) {
                afterFinishNoted = true;
                report(Severity::Note, columnAt(0),
                       QStringLiteral("not run: the script ends at the _FI on line %1")
                           .arg(finishedAt));
            }
        } else {
            // A view into stored, which therefore must not be cleared before checkCommand is done.
            // A shorter view means a NUL at index text.size(): for _FI, NUL, x that is index 3 of
            // 5 stored bytes.
            const QByteArrayView text = syntax::commandText(stored);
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

ScriptChecker::ScriptChecker(const QString& folder) : d_(std::make_unique<State>()) {
    d_->folder = folder;
}

ScriptChecker::~ScriptChecker() = default;

void ScriptChecker::feed(QByteArrayView bytes) {
    for (const char ch : bytes)
        d_->take(ch);
}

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

QList<Diagnostic> checkScriptFile(const QString& path) {
    auto fileError = [](const QString& text) {
        return QList<Diagnostic>{{Severity::Error, 0, 0, text}};
    };
    const QFileInfo info(path);
    if (info.isDir())
        return fileError(QStringLiteral("cannot read the script: it is a folder"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("cannot open the script: %1").arg(file.errorString()));
    // The runner moves into a script file's folder; a script from a pipe leaves it where it is.
    const bool stream = file.isSequential();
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
        // Tested before the piece is fed. A stream of exactly the limit still passes, and a
        // regular file has no limit here.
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
