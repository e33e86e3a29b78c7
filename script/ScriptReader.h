#pragma once
// Reads a script file byte by byte and hands each command line to the interpreter as soon as
// its line feed (or the end of the file) arrives.

#include "core/Limits.h"
#include "script/ScriptState.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QBuffer;
class QFile;
class QIODevice;

namespace flash {

class Clock;
class LoaderView;
class Messages;
class ScriptInterpreter;
class Trace;
struct StopRequest;

class ScriptReader {
public:
    ScriptReader(ScriptInterpreter& interpreter, const StopRequest& stop, LoaderView& view,
                 Messages& messages, const Clock& clock, const Trace& trace)
        : interpreter_(interpreter), stop_(stop), view_(view), messages_(messages), clock_(clock),
          trace_(trace) {}

    // How the last run ended: it did not read the file (it could not be opened, was refused or
    // could not be read), it read to its end or _FI, a stop ended it (a line that stopped the
    // script, or the window closed), or a command line failed.
    enum class RunEnd { NotRead, Complete, Stopped, Failed };

    // Reads and executes the script at `path`. True when reading ended by the end of the file,
    // by _FI or by a stop; false when the file could not be opened, was refused, or a
    // command line failed. The lines go on filling the table where the last run left it.
    bool runScript(const QString& path);
    // Empties the script line table.
    void clearScript();
    // The row of the line table the next command line is stored in: each command run takes one,
    // and past the last row the table starts again at the first.
    int nextRow() const { return row_; }
    // The command lines read so far, as stored (at most kScriptRows).
    const QList<QByteArray>& lines() const { return lines_; }
    // What the script button does once the operator has picked `path`.
    void runPickedScript(const QString& path);

    // The text of the script the next run reads, read beforehand from a stream (a null text:
    // that run reads its path itself, as usual); `readError`, when not empty, is why reading
    // it failed. Used once.
    void setPreparedText(const QByteArray& text, const QString& readError = {}) {
        preparedText_ = text;
        preparedError_ = readError;
    }

    // True when the last run ended by its end or _FI without a stop.
    bool lastRunCompleted() const { return completed_; }
    RunEnd lastRunEnd() const { return lastEnd_; }

private:
    // How the lines of a run went: the last line's end (GoOn: none stopped reading), the file's
    // line that ran last (counted while tracing), and whether reading the file failed.
    struct Reading {
        LineEnd last = LineEnd::GoOn;
        qint64 ranLine = 0;
        bool readFailed = false;
    };
    // Opens the script: the prepared text, the file, or a stream's text held in memory, with
    // every command line checked to fit; null when it cannot be read (its message shown).
    QIODevice* openScript(const QString& path, QFile& file, QBuffer& memory);
    // Runs the command lines until the end of the file, a line that ends reading, or a stop.
    Reading readLines(QIODevice& source, const QFile& file);
    // Shows why the script cannot be read; null.
    QIODevice* readError(const QString& path, const QString& reason);
    // The status line and the buttons after a run that failed; false.
    bool giveUp();
    // The row being filled.
    QByteArray& currentLine();

    ScriptInterpreter& interpreter_;
    const StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    bool completed_ = false;
    RunEnd lastEnd_ = RunEnd::NotRead;
    QList<QByteArray> lines_;
    int row_ = 0;
    QByteArray preparedText_;
    QString preparedError_;
};

} // namespace flash
