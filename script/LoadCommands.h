#pragma once
// The load commands that prepare an upload step by step and start it: _LP, _LC, _LF, _LA, _LV
// and _LD.

#include <QByteArray>

namespace flash {

class Engine;

class LoadCommands {
public:
    explicit LoadCommands(Engine& engine) : e_(engine) {}

    void cmdLP(const QByteArray& line);
    void cmdLC(const QByteArray& line);
    void cmdLF(const QByteArray& line);
    void cmdLA(const QByteArray& line);
    void cmdLV(const QByteArray& line);
    // false when the unit showed no prompt before the upload (the script stops).
    bool cmdLD();

private:
    Engine& e_;
};

} // namespace flash
