#include "cli/SingleRun.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/RunLog.h"
#include "cli/TraceView.h"
#include "core/ConsoleText.h"
#include "core/ExitStatus.h"
#include "core/PortMap.h"
#include "core/ScriptSource.h"
#include "core/Settings.h"
#include "core/StopSignals.h"
#include "engine/Engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace flash::cli {

namespace {

// What the signal interrupted: an upload (with the bytes sent so far) or the run.
QString interruptedText(const ConsoleView& view) {
    if (!view.uploadRunning())
        return QStringLiteral("Interrupted.");
    const QString file = view.uploadFacts().file; // as it is shown everywhere else
    const qint64 total = view.uploadFacts().size;
    // Before the first block the bar has not moved for this file yet.
    const qint64 sent = view.progressVisible() || view.uploadFile() == file
                            ? std::min(view.uploadSent(), total)
                            : 0;
    return QStringLiteral("Interrupted during upload of %1: %2 of %3 bytes sent.")
        .arg(file)
        .arg(sent)
        .arg(total);
}

// A script from a stream, or handed over by the parent of a run of many units, is read whole
// before the unit is touched; a stop signal ends the wait for it. False when a stop came.
bool prepareScript(Engine& engine, const QString& script, int stopFd) {
    const bool fromParent = qEnvironmentVariableIsSet(kScriptOnStdinVariable);
    qunsetenv(kScriptOnStdinVariable);
    if (!fromParent && !isStreamedScript(script))
        return true;
    const ScriptText text =
        readScriptText(fromParent ? QStringLiteral("/dev/stdin") : script, stopFd);
    switch (text.outcome) {
    case ScriptText::Outcome::Stopped:
        return false;
    case ScriptText::Outcome::Read:
        engine.setPreparedScript(text.text);
        break;
    case ScriptText::Outcome::Failed:
        // One that cannot be opened at all is told as the reader tells it of any file.
        if (text.opened || fromParent)
            engine.setPreparedScript(QByteArray(), text.error);
        break;
    }
    return true;
}

// Opens the log of --log (none: nothing to open); false, told on stderr, when it cannot be.
bool openRunLog(RunLog& runLog, const QString& path) {
    if (path.isEmpty())
        return true;
    if (!runLog.openLog(path)) {
        printLine(stderr, QStringLiteral("flash-loader-cli: cannot open the log %1: %2")
                              .arg(path, runLog.logError()));
        return false;
    }
    runLog.onWriteFailure = [&runLog](const QString& reason) {
        printLine(stderr, QStringLiteral("flash-loader-cli: cannot write to the log %1: %2")
                              .arg(runLog.logPath(), reason));
    };
    return true;
}

// Tests and demos may run the loader's pauses and time-outs faster (0.001 to 1).
void applyClockScale(Clock& clock) {
    bool scaleOk = false;
    const double scale = qEnvironmentVariable("FLASHLOADER_CLOCK_SCALE").toDouble(&scaleOk);
    if (scaleOk && scale >= 0.001 && scale <= 1.0)
        clock.setScale(scale);
}

// Finds the unit on COMn alone (--port, --com), or without one by the window's search. Empty
// when it answered, else what went wrong.
QString findUnit(Engine& engine, const PortMap& ports, std::optional<int> onlyPort) {
    if (onlyPort) {
        const int n = *onlyPort;
        const QString device = ports.device(n);
        if (!engine.portAvailable(n))
            return QStringLiteral("COM%1 (%2) is not a serial device.").arg(n).arg(device);
        if (engine.findUnitOn(n))
            return {};
        return QStringLiteral("no unit answered on COM%1 (%2).").arg(n).arg(device);
    }
    QStringList order;
    for (const int n : engine.searchOrder())
        order << QStringLiteral("COM%1").arg(n);
    const QString last = order.takeLast();
    if (engine.searchUnit())
        return {};
    return QStringLiteral("no unit answered on %1 or %2.")
        .arg(order.join(QStringLiteral(", ")), last);
}

// Why a port could not be opened goes with the message that follows; what a device server left
// unconfirmed, or a rate a raw network port does not set, is told at once.
void showPortTroubles(Engine& engine, ConsoleView& view, RunLog& runLog) {
    QObject::connect(&engine, &Engine::portOpenFailed, &engine,
                     [&view](const QString& device, const QString& reason) {
                         view.setPortFailure(device, reason);
                     });
    QObject::connect(&engine, &Engine::portWarned, &engine,
                     [&view, &runLog](const QString& device, const QString& text) {
                         runLog.portWarning(text);
                         view.finishLine();
                         printLine(
                             stderr,
                             QStringLiteral("flash-loader-cli: warning: %1: %2").arg(device, text));
                     });
}

// The end of a run: the port closed, the record's result and the exit status. Every error
// message counts, also one shown before the script (settings, port search).
int outcome(Engine& engine, RunLog& runLog, bool completed) {
    engine.closePort();
    if (!completed)
        return runLog.finished(kFailed);
    if (runLog.errorMessages() > 0) {
        printLine(stderr, QStringLiteral("flash-loader-cli: failed: %1 error message(s) shown.")
                              .arg(runLog.errorMessages()));
        return runLog.finished(kFailed);
    }
    return runLog.finished(kOk);
}

// Once the unit has answered: --probe tells where, else the script runs.
int runOnUnit(const CliOptions& options, Engine& engine, ConsoleView& view, RunLog& runLog) {
    if (options.probe) {
        const PortFacts& port = runLog.portInUse();
        view.note(QStringLiteral("Unit found on COM%1 (%2) at %3 baud")
                      .arg(port.comNumber)
                      .arg(port.device)
                      .arg(port.baud));
        return outcome(engine, runLog, true);
    }

    if (options.showTraffic) {
        QObject::connect(&engine, &Engine::received, &engine,
                         [&view](const QByteArray& bytes) { view.showTraffic(bytes); });
    }

    // As after a pick in the window: relative file names in the script resolve against the
    // script's own folder. A script named through a descriptor (/dev/stdin, /dev/fd/N) or read
    // from a stream leaves the working directory where it is.
    const QString path = QFileInfo(options.script).absoluteFilePath();
    QDir::setCurrent(scriptFolder(options.script));
    return outcome(engine, runLog, engine.runScript(path));
}

} // namespace

int runSingle(const CliOptions& options, PortMap& ports, LoaderSettings settings) {
    // The record of the run: a log that cannot be written is known before anything goes to a
    // unit.
    ConsoleView view;
    RunLog runLog(view);
    if (!openRunLog(runLog, options.log))
        return kUsage;

    // --port and --com name the only port to use: its number (the settings file's port when
    // only --port is given, else COM1) and its device.
    const bool onlyOnePort = options.com || !options.port.isEmpty();
    const int onlyPort = onlyPortNumber(options.com, settings);
    if (!options.port.isEmpty())
        ports.set(onlyPort, deviceFromOption(options.port));

    Clock clock;
    applyClockScale(clock);
    Engine engine(runLog, clock, ports);
    runLog.setPort(ports.device(onlyPort));
    runLog.started(options.probe ? QString() : QFileInfo(options.script).absoluteFilePath());
    if (options.trace)
        engine.setTrace(traceSink(view));

    const auto stopSignals = catchStopSignals(
        &engine,
        [&](int sig) {
            view.finishLine();
            const QString text = interruptedText(view);
            printLine(stderr, text);
            engine.closePort(); // releases the device and its lock
            runLog.runnerError(text);
            engine.exitProcess(runLog.finished(128 + sig));
        },
        "Interrupted.\n");
    // A stop also ends a plain pause at once (the handler then runs in the event loop).
    if (stopSignals)
        clock.setStopDescriptor(static_cast<int>(stopSignals->socket()));
    if (!options.probe &&
        !prepareScript(engine, options.script, stopSignals ? int(stopSignals->socket()) : -1)) {
        QCoreApplication::processEvents(); // the stop: its handler ends the process
        return runLog.finished(kFailed);
    }
    showPortTroubles(engine, view, runLog);

    // The settings file gives the port, framing, prompts and commands; AUTOMATIC mode, the
    // terminal and the branding belong to the window.
    settings.automaticMode = false;
    settings.automaticScript.reset();
    engine.applySettings(settings);
    if (options.baud)
        engine.chooseBaud(*options.baud);

    if (const QString missing =
            findUnit(engine, ports, onlyOnePort ? std::optional<int>(onlyPort) : std::nullopt);
        !missing.isEmpty()) {
        printLine(stderr, QStringLiteral("flash-loader-cli: ") + missing);
        runLog.runnerError(missing);
        return runLog.finished(kNotFound);
    }

    return runOnUnit(options, engine, view, runLog);
}

} // namespace flash::cli
