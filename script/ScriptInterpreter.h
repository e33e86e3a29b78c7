#pragma once
// Executes one command line of a script, as the reader hands it over.

#include <QByteArray>
#include <QtGlobal>

namespace flash {

class Clock;
class ComPort;
class CommandExchange;
class LoadCommands;
class LoaderView;
class Messages;
class Trace;
struct LoaderConfig;
struct StopRequest;

class ScriptInterpreter {
public:
    ScriptInterpreter(LoaderConfig& config, CommandExchange& link, LoadCommands& load,
                      const ComPort& port, const StopRequest& stop, LoaderView& view,
                      Messages& messages, const Clock& clock, const Trace& trace)
        : config_(config), link_(link), load_(load), port_(port), stop_(stop), view_(view),
          messages_(messages), clock_(clock), trace_(trace) {}

    // What became of a command line.
    struct LineRun {
        bool ok = true;      // false: the line failed and the script stops
        bool finish = false; // _FI ran: the script ends after this line
        int rows = 0;        // rows of the line table used: one per command run (a comparison's
                             // rest is one more); none for a line that does not start with '_'
    };
    // Executes the command line as the reader stored it: at most kMaxCommandLine characters, up
    // to its first NUL byte. A line that does not start with '_' does nothing.
    LineRun runLine(const QByteArray& line);

    // The reply _QC kept for _CE and _CS: line ends removed, empty until a query is answered.
    const QByteArray& keptReply() const { return keptReply_; }
    void setKeptReply(const QByteArray& reply) { keptReply_ = reply; }

private:
    bool execute(const QByteArray& stored, LineRun& run);
    // _SC and _QC: false when the command could not go out (the script stops).
    bool cmdSC(const QByteArray& line);
    bool cmdTC(const QByteArray& line);
    // _TC after its text brought no loader prompt: the loader command and the carriage returns
    // that ask for the loader prompt; true when it came. `wholeWaitEnds`: when the first wait
    // would have ended had it run its whole time (loader milliseconds).
    bool enterLoaderMode(qint64 wholeWaitEnds);
    // Tells that the loader command goes again (in `inMs` ms when positive).
    void traceLoaderAgain(qint64 inMs) const;
    void cmdDM(const QByteArray& line);
    void cmdDY(const QByteArray& line);
    void cmdPC(const QByteArray& line);
    bool cmdQC(const QByteArray& line);
    // _CE (equals) and _CS (contains); false when the further command failed.
    bool cmdCompare(const QByteArray& line, bool contains, LineRun& run);

    LoaderConfig& config_;
    CommandExchange& link_;
    LoadCommands& load_;
    const ComPort& port_;
    const StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    QByteArray keptReply_;
};

} // namespace flash
