// _SL: the unit's control lines from the script. DTR or RTS is set, then the script waits;
// BREAK starts a break, waits its length and ends it. A device without the line fails the
// script with a message that names the device and the line: never a success that did nothing.

#include "script/ScriptInterpreter.h"

#include "core/LoaderView.h"
#include "core/Messages.h"
#include "core/Trace.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "script/ScriptSyntax.h"

#include <variant>

namespace flash {

namespace {

// "Error! _SL DTR 0: REASON. Exiting script."
QString failure(const QByteArray& line, const QString& reason) {
    return QStringLiteral("Error! %1: %2. Exiting script.")
        .arg(QString::fromLocal8Bit(line), reason);
}

} // namespace

bool ScriptInterpreter::setControlLine(const QByteArray& line) {
    const auto parsed = syntax::lineCommand(line);
    if (const auto* fault = std::get_if<syntax::LineCommandFault>(&parsed)) {
        messages_.show(failure(line, fault->text));
        return false;
    }
    if (!port_.isOpen()) {
        link_.portClosedFailure();
        return false;
    }
    const syntax::LineCommand command = std::get<syntax::LineCommand>(parsed);
    const QString name = controlLineName(command.line);
    if (!changeControlLine(line, command.line, command.on))
        return false;
    view_.controlLineSet(name, command.line == ControlLine::Break ? -1 : int(command.on),
                         command.ms);
    if (command.line != ControlLine::Break) {
        if (trace_.on())
            trace_(QStringLiteral("%1 %2 on %3")
                       .arg(name, command.on ? QStringLiteral("raised") : QStringLiteral("dropped"),
                            port_.deviceName()));
        if (command.ms > 0) {
            if (trace_.on())
                trace_(QStringLiteral("wait %1 ms").arg(command.ms));
            waitUnlessStopped(command.ms);
        }
        return true;
    }
    if (trace_.on())
        trace_(QStringLiteral("break started on %1 for %2 ms")
                   .arg(port_.deviceName())
                   .arg(command.ms));
    // A stop ends the wait early, never the break's end: the unit is not left in a break.
    const qint64 lasted = waitUnlessStopped(command.ms);
    if (!changeControlLine(line, ControlLine::Break, false))
        return false;
    if (trace_.on())
        trace_(QStringLiteral("break ended after %1 ms").arg(lasted));
    return true;
}

bool ScriptInterpreter::changeControlLine(const QByteArray& line, ControlLine control, bool on) {
    QString reason;
    if (link_.setControlLine(control, on, &reason))
        return true;
    messages_.show(failure(line, reason));
    return false;
}

} // namespace flash
