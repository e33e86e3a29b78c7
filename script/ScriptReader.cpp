/*
 * Runs a script file by handing its command lines to the interpreter one at a time. runScript gets
 * its source from openScript, which refuses a script with an overlong command line before any line
 * has run, and then lets readLines collect characters into the current row of lines_ and execute
 * each finished line. The row index moves on by as many rows as the interpreter used. How a run
 * ended is kept in lastEnd_ and completed_, while the view is told of progress along the way.
 */
#include "script/ScriptReader.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/LoaderView.h"
#include "core/Messages.h"
#include "core/StopRequest.h"
#include "core/Trace.h"
#include "script/ScriptInterpreter.h"
#include "script/ScriptSyntax.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <utility>

namespace flash {

namespace {

using syntax::kEndOfFile;
using syntax::LineScanner;

// Finds the first command line that does not fit a row of the line table; 0 when every command
// line fits, else its line number counted from 1; -1 when the file could not be read.
qint64 firstOverlongLine(QIODevice& file) {
    LineScanner scanner;
    qint64 lineNumber = 1;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        for (qint64 i = 0; i < n; ++i) {
            // The scan ends at the same byte as readLines does, so an overlong line in text that
            // would not be read cannot refuse the script.
            if (buffer[i] == kEndOfFile)
                return 0;
            switch (scanner.take(buffer[i])) {
            case LineScanner::Step::EndOfCommandLine:
            case LineScanner::Step::EndOfOtherLine:
                ++lineNumber;
                break;
            case LineScanner::Step::Collect:
                if (scanner.overlong())
                    return lineNumber;
                break;
            case LineScanner::Step::Skip:
                break;
            }
        }
    }
}

// Reads what a stream delivers until its end; false on a read error or when it grows past the
// limit.
bool readStream(QIODevice& stream, QByteArray& into) {
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // Tested before appending, so the buffer never grows past the limit; exactly the limit is
        // accepted. The device has no error in this case, which is how openScript tells it from a
        // failed read.
        if (into.size() + n > kMaxStreamedScript)
            return false;
        into.append(buffer, n);
    }
}

} // namespace

void ScriptReader::clearScript() {
    lines_.clear();
    row_ = 0;
}

// Makes the table just long enough for row_: with 3 rows and row_ at 5 it grows to 6. The growth
// can move the rows, so fetch the reference anew rather than keep it.
QByteArray& ScriptReader::currentLine() {
    if (lines_.size() <= row_)
        lines_.resize(row_ + 1);
    return lines_[row_];
}

void ScriptReader::runPickedScript(const QString& path) {
    view_.busyChanged(true);
    clearScript();
    runScript(path);
    view_.pickedScriptEnded();
    view_.busyChanged(false);
}

// The shared ending of a run that was refused or failed. It shows no message of its own, so the
// reason must have been shown before.
bool ScriptReader::giveUp() {
    view_.setStatusText(QStringLiteral(" "));
    view_.scriptReadyChanged(true);
    return false;
}

QIODevice* ScriptReader::readError(const QString& path, const QString& reason) {
    messages_.show(
        QStringLiteral("Error! Cannot read script file %1: %2. Exiting script.").arg(path, reason));
    return nullptr;
}

QIODevice* ScriptReader::openScript(const QString& path, QFile& file, QBuffer& memory) {
    // Both are taken out before anything can return, so a prepared text or error serves one run
    // only and the next run reads its file again.
    const QByteArray prepared = std::exchange(preparedText_, QByteArray());
    const QString preparedError = std::exchange(preparedError_, QString());
    if (!preparedError.isEmpty())
        return readError(path, preparedError);
    QIODevice* source = &file;
    // Null, not empty, means that nothing was prepared: a prepared text that is empty but not null
    // runs as an empty script.
    if (!prepared.isNull()) {
        memory.setData(prepared);
        memory.open(QIODevice::ReadOnly);
        source = &memory;
    } else if (!file.open(QIODevice::ReadOnly)) {
        messages_.show(QStringLiteral("Error opening file %1 for read.").arg(path));
        return nullptr;
    }
    // The lines are checked before any runs, so the script is read twice: a stream that cannot
    // go back is held in memory and read from there, exactly as the same text from a file.
    if (prepared.isNull() && file.isSequential()) {
        QByteArray text;
        if (!readStream(file, text)) {
            return readError(path,
                             file.error() != QFileDevice::NoError
                                 ? file.errorString()
                                 : QStringLiteral("longer than %1 bytes").arg(kMaxStreamedScript));
        }
        file.close();
        memory.setData(text);
        memory.open(QIODevice::ReadOnly);
        source = &memory;
    }
    const qint64 line = firstOverlongLine(*source);
    if (line < 0)
        return readError(path, file.errorString());
    if (line > 0) {
        messages_.show(QStringLiteral("Error! Line %1 of script file %2 is longer than %3 "
                                      "characters. Exiting script.")
                           .arg(line)
                           .arg(path)
                           .arg(kMaxCommandLine));
        return nullptr;
    }
    // The length check has moved the source forward; without going back, readLines would miss what
    // was already read.
    if (!source->seek(0))
        return readError(path, file.errorString());
    return source;
}

bool ScriptReader::runScript(const QString& path) {
    // Reset first, so that every early return leaves the run marked as not completed and not read.
    completed_ = false;
    lastEnd_ = RunEnd::NotRead;
    view_.scriptReadyChanged(false);
    view_.setStatusText(QStringLiteral("Reading script file. Please wait...."));
    clock_.processEvents();

    QFile file(path);
    QBuffer memory;
    QIODevice* source = openScript(path, file, memory);
    if (!source)
        return giveUp();
    const Reading reading = readLines(*source, file);
    source->close();
    if (reading.readFailed) {
        readError(path, file.errorString());
        return giveUp();
    }
    // A failed line counts as Failed even when a stop was requested too. A stop request counts as
    // Stopped even if the last line run was fine or was _FI.
    if (reading.last == LineEnd::Fail)
        lastEnd_ = RunEnd::Failed;
    else if (reading.last == LineEnd::Stop || stop_.ending)
        lastEnd_ = RunEnd::Stopped;
    else
        lastEnd_ = RunEnd::Complete;
    if (trace_.on()) {
        if (lastEnd_ == RunEnd::Failed)
            trace_(QStringLiteral("line %1 failed: reading ends").arg(reading.ranLine));
        else if (lastEnd_ == RunEnd::Stopped)
            trace_(QStringLiteral("stop requested (line %1): reading ends").arg(reading.ranLine));
        else if (reading.last == LineEnd::Finish)
            trace_(QStringLiteral("_FI (line %1): reading ends").arg(reading.ranLine));
    }
    if (lastEnd_ == RunEnd::Failed)
        return giveUp();

    view_.setStatusText(QStringLiteral(" "));
    if (lastEnd_ == RunEnd::Stopped) {
        view_.setStatusText(QStringLiteral("Script file reading terminated by user/error(s)."));
    } else {
        view_.setStatusText(QStringLiteral("SUCCESS. Reading script file complete"));
        completed_ = true;
    }
    view_.scriptReadyChanged(true);
    // Also true after a stop; completed_ and lastEnd_ tell that from a full run.
    return true;
}

ScriptReader::Reading ScriptReader::readLines(QIODevice& source, const QFile& file) {
    Reading reading;
    // The file's line being read (from 1).
    qint64 lineNumber = 1;
    // Executes the collected command line. A line that ran moves on to the next row, emptied; a
    // failed one stays where it is.
    auto runLine = [&] {
        const QByteArray line = currentLine();
        if (trace_.on()) {
            // Set only while tracing, which is enough because runScript uses it in its trace texts
            // alone.
            reading.ranLine = lineNumber;
            trace_(QStringLiteral("line %1: %2")
                       .arg(lineNumber)
                       .arg(Trace::plain(syntax::commandText(line))));
        }
        const ScriptInterpreter::LineRun run = interpreter_.runLine(line);
        if (run.end != LineEnd::Fail && run.rows > 0) {
            // A comparison that ran its further command used two rows, so row 5 leads to row 7.
            // From the last row one step wraps to row 0, which may still hold an old line and must
            // be emptied, or the next characters would be added to it.
            row_ = (row_ + run.rows) % kScriptRows;
            currentLine().clear();
        }
        reading.last = run.end;
    };

    LineScanner scanner;
    char ch = 0;
    while (reading.last == LineEnd::GoOn && !stop_.ending) {
        if (!source.getChar(&ch)) {
            // getChar also fails at the plain end, so the file's error decides. When the text
            // comes from memory the file has no error, and the end is handled like an end byte.
            if (file.error() != QFileDevice::NoError) {
                reading.readFailed = true;
                return reading;
            }
            ch = kEndOfFile;
        }
        if (ch == kEndOfFile) {
            // A last command line without a line feed runs as if one had followed it.
            if (scanner.inCommandLine())
                runLine();
            break;
        }
        const LineScanner::Step step = scanner.take(ch);
        if (step == LineScanner::Step::EndOfCommandLine) {
            runLine();
        } else if (step == LineScanner::Step::Collect) {
            QByteArray& line = currentLine();
            // The length check was an earlier reading, and a file may have changed since, so the
            // limit is kept here as well.
            if (line.size() < kMaxCommandLine)
                line.append(ch);
        }
        // Counted after the line has run, so that its trace shows its own number.
        if (step == LineScanner::Step::EndOfCommandLine ||
            step == LineScanner::Step::EndOfOtherLine)
            ++lineNumber;
    }
    return reading;
}

} // namespace flash
