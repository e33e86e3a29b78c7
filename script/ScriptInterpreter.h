#pragma once
// Executes one command line of a script, as the reader hands it over.

#include "link/CommandExchange.h"
#include "script/ScriptState.h"
#include "transfer/FileUpload.h"

#include <QByteArray>
#include <QtGlobal>

namespace flash {

class Clock;
class ComPort;
class LoadCommands;
class LoaderView;
class Messages;
class Trace;
struct LoaderConfig;
struct StopRequest;

class ScriptInterpreter {
public:
    ScriptInterpreter(const LoaderConfig& config, CommandExchange& link, LoadCommands& load,
                      const ComPort& port, const StopRequest& stop, LoaderView& view,
                      Messages& messages, const Clock& clock, const Trace& trace)
        : config_(config), link_(link), load_(load), port_(port), stop_(stop), view_(view),
          messages_(messages), clock_(clock), trace_(trace), values_(ScriptValues::from(config)) {}

    // What became of a command line.
    struct LineRun {
        LineEnd end = LineEnd::GoOn;
        int rows = 0; // rows of the line table used: one per command run (a comparison's rest is
                      // one more); none for a line that does not start with '_' or that failed
    };
    // Executes the command line as the reader stored it: at most kMaxCommandLine characters, up
    // to its first NUL byte. A line that does not start with '_' does nothing.
    LineRun runLine(const QByteArray& line);

    // What scripts have changed so far (_PC, _LP, _LC), from the settings on.
    const ScriptValues& values() const { return values_; }
    // The settings have been applied (again): the script's values start from them anew.
    void takeSettings() { values_ = ScriptValues::from(config_); }
    // The unit's prompts as the next wait knows them: the monitor prompt of the settings and the
    // loader prompt, which a script may have changed.
    UnitPrompts prompts() const { return {config_.promptChar1, values_.loaderPrompt}; }
    // What an upload waits for after its blocks.
    AfterUpload afterUpload() const { return {values_.postUploadPauseMs, values_.loaderPrompt}; }

    // The reply _QC kept for _CE and _CS: line ends removed, empty until a query is answered.
    const QByteArray& keptReply() const { return keptReply_; }
    void setKeptReply(const QByteArray& reply) { keptReply_ = reply; }

private:
    LineEnd execute(const QByteArray& stored, LineRun& run);
    // _SC: false when the command could not go out (the script stops).
    bool sendCommand(const QByteArray& line);
    // _TC: the text, and the loader command while no loader prompt comes; false when the unit
    // is not in loader mode afterwards (its message shown).
    bool waitForLoaderMode(const QByteArray& line);
    // _TC after its text brought no loader prompt: the loader command and the carriage returns
    // that ask for the loader prompt; true when it came. `wholeWaitEnds`: when the first wait
    // would have ended had it run its whole time (loader milliseconds).
    bool enterLoaderMode(qint64 wholeWaitEnds);
    // Tells that the loader command goes again (in `inMs` ms when positive).
    void traceLoaderAgain(qint64 inMs) const;
    void showScriptMessage(const QByteArray& line); // _DM
    void pauseScript(const QByteArray& line);       // _DY
    void setLoaderPrompt(const QByteArray& line);   // _PC
    void setUploadPause(const QByteArray& line);    // _LP
    void setUploadWord(const QByteArray& line);     // _LC
    // Waits `ms` loader milliseconds with window events served, unless a stop ends it first;
    // returns the milliseconds it lasted.
    qint64 waitUnlessStopped(qint64 ms);
    // _SL (ControlLineCommand.cpp): false when the line is not taken apart or the port cannot
    // set its control line (its message shown).
    bool setControlLine(const QByteArray& line);
    // A control line set or a break started or ended; false with the message shown.
    bool changeControlLine(const QByteArray& line, ControlLine control, bool on);
    // _QC: Fail when the port is closed, Stop when the reply did not come in time.
    LineEnd queryUnit(const QByteArray& line);
    // _CE (equals) and _CS (contains): what the further command did when it ran.
    LineEnd compareReply(const QByteArray& line, bool contains, LineRun& run);

    const LoaderConfig& config_;
    CommandExchange& link_;
    LoadCommands& load_;
    const ComPort& port_;
    const StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    ScriptValues values_;
    QByteArray keptReply_;
};

} // namespace flash
