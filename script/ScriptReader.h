#pragma once
// Reads a script file byte by byte and hands each command line to the interpreter as soon as
// its line feed (or the end of the file) arrives.

#include "core/Limits.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace flash {

class Clock;
class LoaderView;
class Messages;
class ScriptInterpreter;
class Trace;
struct StopRequest;

class ScriptReader {
public:
    ScriptReader(ScriptInterpreter& interpreter, StopRequest& stop, LoaderView& view,
                 Messages& messages, const Clock& clock, const Trace& trace)
        : interpreter_(interpreter), stop_(stop), view_(view), messages_(messages), clock_(clock),
          trace_(trace) {}

    // Reads and executes the script at `path`. True when reading ended by the end of the file,
    // by _FI or by a stop request; false when the file could not be opened, was refused, or a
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

    // True when the last run ended by its end or _FI without a stop request.
    bool lastRunCompleted() const { return completed_; }

private:
    // The row being filled.
    QByteArray& currentLine();

    ScriptInterpreter& interpreter_;
    StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    bool completed_ = false;
    QList<QByteArray> lines_;
    int row_ = 0;
    QByteArray preparedText_;
    QString preparedError_;
};

} // namespace flash
