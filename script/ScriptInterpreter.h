#pragma once
// Executes one command line of a script: the row of script_lines that the reader has just
// filled.

#include <QByteArray>

namespace flash {

class Clock;
class ComPort;
class CommandExchange;
class LoadCommands;
class LoaderView;
class Messages;
class Trace;
struct LoaderConfig;
struct LoaderState;
struct StopRequest;

class ScriptInterpreter {
public:
    ScriptInterpreter(LoaderState& state, LoaderConfig& config, CommandExchange& link,
                      LoadCommands& load, const ComPort& port, const StopRequest& stop,
                      LoaderView& view, Messages& messages, const Clock& clock, const Trace& trace)
        : st_(state), config_(config), link_(link), load_(load), port_(port), stop_(stop),
          view_(view), messages_(messages), clock_(clock), trace_(trace) {}

    // Executes row script_row. True to go on (also for every ignored line), false to stop the
    // script.
    bool runLine();

    // The reply _QC kept for _CE and _CS: line ends removed, empty until a query is answered.
    const QByteArray& keptReply() const { return keptReply_; }
    void setKeptReply(const QByteArray& reply) { keptReply_ = reply; }

private:
    // _SC and _QC: false when the command could not go out (the script stops).
    bool cmdSC(const QByteArray& line);
    bool cmdTC(const QByteArray& line);
    void cmdDM(const QByteArray& line);
    void cmdDY(const QByteArray& line);
    void cmdPC(const QByteArray& line);
    bool cmdQC(const QByteArray& line);
    // _CE (equals) and _CS (contains); false when the further command failed.
    bool cmdCompare(const QByteArray& line, bool contains);

    LoaderState& st_;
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
