#pragma once
// Reads a script file byte by byte and hands each command line to the interpreter as soon as
// its line feed (or the end of the file) arrives.

#include <QString>

namespace flash {

// A script that cannot be read twice (a pipe, a FIFO, a process substitution) is read into
// memory first, up to this size.
constexpr qint64 kMaxStreamedScript = 64 * 1024 * 1024;

class Clock;
class LoaderView;
class Messages;
class ScriptInterpreter;
class Trace;
struct LoaderState;
struct StopRequest;

class ScriptReader {
public:
    ScriptReader(LoaderState& state, ScriptInterpreter& interpreter, StopRequest& stop,
                 LoaderView& view, Messages& messages, const Clock& clock, const Trace& trace)
        : st_(state), interpreter_(interpreter), stop_(stop), view_(view), messages_(messages),
          clock_(clock), trace_(trace) {}

    // Reads and executes the script named by script_path. True when reading ended by the end
    // of the file, by _FI or by a stop request; false when the file could not be opened, was
    // refused, or a command line failed.
    bool runScript();
    // Empties the script line table.
    void clearScript();
    // What the script button does once the operator has picked `path`.
    void runPickedScript(const QString& path);

    // The text of the script the next run reads, read beforehand from a stream (a null text:
    // that run reads script_path itself, as usual); `readError`, when not empty, is why reading
    // it failed. Used once.
    void setPreparedText(const QByteArray& text, const QString& readError = {}) {
        preparedText_ = text;
        preparedError_ = readError;
    }

    // True when the last run ended by its end or _FI without a stop request.
    bool lastRunCompleted() const { return completed_; }

private:
    LoaderState& st_;
    ScriptInterpreter& interpreter_;
    StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    bool completed_ = false;
    QByteArray preparedText_;
    QString preparedError_;
};

} // namespace flash
