#pragma once
// Executes one command line of a script: the row of script_lines that the reader has just
// filled.

#include <QByteArray>

namespace flash {

class Engine;

class ScriptInterpreter {
public:
    explicit ScriptInterpreter(Engine& engine) : e_(engine) {}

    // Executes row script_row. 1 to go on (also for every ignored line), 0 to stop the script.
    int run_script_line();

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

    Engine& e_;
};

} // namespace flash
