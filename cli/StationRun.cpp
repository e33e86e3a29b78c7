/*
 * Keeps one or more ports working through unit after unit: a port waits for a unit, runs the
 * script on it in a child process, waits until that unit is taken out and starts over. runStation
 * picks and checks the ports, then StationRunner::run reads the script once and enters an event
 * loop. From there port watches, child processes and stop signals drive the work through
 * callbacks. A child's records pass through its pipe into the station's tally and log, and its end
 * becomes a verdict, a count and a console line. After a stop signal the loop ends once no station
 * has a run left.
 */
#include "cli/StationRun.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/MultiRun.h"
#include "cli/PortWatch.h"
#include "cli/RunLog.h"
#include "cli/StationTally.h"
#include "cli/StopSignals.h"
#include "cli/UnitProcess.h"
#include "cli/UnitScreen.h"
#include "cli/UnitTally.h"
#include "core/PortMap.h"
#include "core/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace flash::cli {

namespace {

// A station goes from Waiting to Running to Leaving and back to Waiting. Stopped is final: stop()
// sets it at once where no run is in progress, and onRunEnded sets it when an interrupted run has
// ended.
enum class Phase { Waiting, Running, Leaving, Stopped };

// One port and the unit on it. The count and the unit number last as long as the station; the
// tally, the process and the record pipe belong to a single run.
struct Station : UnitChild {
    QString device;
    QString label; // its name on screen
    QByteArray prefix;
    std::unique_ptr<PortWatch> watch;
    StationCount count;
    int unit = 0;       // the number of the unit that runs or ran last
    QElapsedTimer time; // since the unit that runs or ran last arrived
    QString result;     // the last unit's result and first error
    QString error;
    Phase phase = Phase::Waiting;
};

// The callbacks hold `this` and an index into stations_, so the runner must stay where it was
// built and the stations must keep their order.
class StationRunner {
public:
    StationRunner(const CliOptions& options, const QStringList& devices, const LineSetup& line);
    int run();

private:
    void startWaiting(int i);
    void onArrived(int i);
    void onRunEnded(int i, int code, QProcess::ExitStatus status);
    void onDeparted(int i);
    void readRecords(int i, bool toTheEnd);
    void readOutput(int i, bool standardError, bool toTheEnd);
    void showOutput(int i, bool standardError, const QByteArray& line);
    void say(int i, const QString& text);
    void showState(int i);
    void writeRecord(const QByteArray& line);
    void unitRecord(int i, const QString& event, QJsonObject fields = {});
    void stop(int sig);
    void quitWhenStopped();

    // A reference: the caller's options must outlive the runner.
    const CliOptions& options_;
    UnitDisplay display_;
    LogFile log_;
    std::vector<std::unique_ptr<Station>> stations_;
    // Read once by run() and handed to each unit's run, so even a script that comes from a stream
    // can serve many units.
    QByteArray scriptText_;
    // 0 until a stop signal comes, then its number; as a flag it also keeps new runs from
    // starting.
    int stopping_ = 0;
    // Declared last and so destroyed first: it is the context of the connections, which are cut
    // before the stations with their watches and processes go.
    QEventLoop loop_;
};

// Builds the stations and their callbacks; waiting itself begins in startWaiting. The display gets
// one line per port, found by the station's index.
StationRunner::StationRunner(const CliOptions& options, const QStringList& devices,
                             const LineSetup& line)
    : options_(options), display_(int(devices.size())) {
    for (const QString& given : devices) {
        auto s = std::make_unique<Station>();
        s->device = deviceFromOption(given);
        s->label = ConsoleView::escapeText(unitName(given));
        // A label ttyUSB0 gives the prefix "[ttyUSB0] ". The label is escaped beforehand because
        // say() escapes just the text that follows the prefix.
        s->prefix = "[" + s->label.toLocal8Bit() + "] ";
        s->watch = std::make_unique<PortWatch>(given, line);
        // The size before push_back is the index this station will have: 0 for the first.
        const int i = int(stations_.size());
        QObject::connect(s->watch.get(), &PortWatch::arrived, &loop_, [this, i] { onArrived(i); });
        QObject::connect(s->watch.get(), &PortWatch::departed, &loop_,
                         [this, i] { onDeparted(i); });
        QObject::connect(s->watch.get(), &PortWatch::deviceGoesLearned, &loop_, [this, i] {
            say(i, QStringLiteral("the device went away with unit %1: from now on a unit counts "
                                  "as there until its device goes")
                       .arg(stations_[i]->unit));
        });
        QObject::connect(s->watch.get(), &PortWatch::obstacleChanged, &loop_, [this, i] {
            const Station& st = *stations_[i];
            // On a terminal the live line tells it.
            if (!display_.tty() && st.phase == Phase::Waiting && !st.watch->obstacle().isEmpty())
                say(i, QStringLiteral("waiting for a unit: %1").arg(st.watch->obstacle()));
            showState(i);
        });
        // The relays live as long as the station and serve its runs in turn, so onRunEnded flushes
        // them before the next unit can come.
        s->out = std::make_unique<LineRelay>(
            [this, i](const QByteArray& bytes) { showOutput(i, false, bytes); });
        s->err = std::make_unique<LineRelay>(
            [this, i](const QByteArray& bytes) { showOutput(i, true, bytes); });
        stations_.push_back(std::move(s));
    }
}

void StationRunner::writeRecord(const QByteArray& line) {
    writeUnitRecord(log_, display_, line);
}

// For events of the station's own; records that come from a child get their unit number from
// withUnitNumber.
void StationRunner::unitRecord(int i, const QString& event, QJsonObject fields) {
    const Station& s = *stations_[i];
    fields.insert(QStringLiteral("unit"), s.unit);
    writeRecord(LogFile::recordLine(s.device, event, fields));
}

void StationRunner::say(int i, const QString& text) {
    display_.print(stdout, stations_[i]->prefix + ConsoleView::escapeText(text).toLocal8Bit());
}

// Works out the live line afresh from the phase, the watch and the tally, so callers change those
// first and call this afterwards.
void StationRunner::showState(int i) {
    const Station& s = *stations_[i];
    QString state;
    switch (s.phase) {
    case Phase::Waiting:
        state = QStringLiteral("waiting for a unit");
        if (!s.watch->obstacle().isEmpty())
            state += QStringLiteral(" (%1)").arg(s.watch->obstacle());
        break;
    case Phase::Running:
        state = QStringLiteral("unit %1: %2").arg(s.unit).arg(oneLine(s.tally.state));
        break;
    case Phase::Leaving:
        // What the port waits for comes before the verdict's reason, which may be long.
        state = QStringLiteral("unit %1 %2, waiting for it to be taken out")
                    .arg(s.unit)
                    .arg(verdictText(s.result, QString()));
        if (!s.error.isEmpty())
            state += QStringLiteral(": ") + oneLine(s.error);
        break;
    case Phase::Stopped:
        state = QStringLiteral("stopped");
        break;
    }
    display_.setLine(i, {s.label, state, s.count.text()});
}

// Reached at the station's start and after each departure. The phase is set before the watch
// begins, since the obstacle callback tests it.
void StationRunner::startWaiting(int i) {
    Station& s = *stations_[i];
    s.phase = Phase::Waiting;
    if (!display_.tty())
        say(i, QStringLiteral("waiting for a unit"));
    showState(i);
    s.watch->waitForArrival();
}

// Starts the run for a unit that has just arrived. Number, clock and empty tally must be in place
// before the process starts: a failed start can call onRunEnded at once, and that reads all of
// them.
void StationRunner::onArrived(int i) {
    Station& s = *stations_[i];
    if (stopping_)
        return;
    ++s.unit;
    s.device = s.watch->device(); // the device that answered, wherever the name led before
    s.time.start();
    s.phase = Phase::Running;
    s.tally = UnitTally();
    s.tally.state = QStringLiteral("starting");
    say(i, QStringLiteral("unit %1 arrived").arg(s.unit));
    unitRecord(i, QStringLiteral("unit-arrived"));
    showState(i);

    s.process = std::make_unique<QProcess>();
    QProcess& p = *s.process;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &loop_,
                     [this, i] { readOutput(i, false, false); });
    QObject::connect(&p, &QProcess::readyReadStandardError, &loop_,
                     [this, i] { readOutput(i, true, false); });
    QObject::connect(&p, &QProcess::finished, &loop_,
                     [this, i](int code, QProcess::ExitStatus st) { onRunEnded(i, code, st); });
    // A process that fails to start never emits finished, so its error is turned into the end of
    // the run here. A crash does emit finished and is left to that handler.
    QObject::connect(&p, &QProcess::errorOccurred, &loop_, [this, i](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onRunEnded(i, 1, QProcess::NormalExit);
    });
    int recordFd = -1;
    QString error;
    // The run takes on the port the watch holds: no other program can take it in between.
    if (!startUnitProcess(p, options_, s.device, options_.script, scriptText_, recordFd, error,
                          s.watch->heldDescriptor())) {
        // Without a pipe nothing was started and no signal will follow, so the end is reported by
        // hand, with the reason left in the tally's state.
        s.tally.state = error;
        onRunEnded(i, 1, QProcess::NormalExit);
        return;
    }
    // onRunEnded has then already run, inside the call above. No record pipe has taken the read
    // end yet, so it is closed here.
    if (s.phase != Phase::Running) { // it could not start
        ::close(recordFd);
        return;
    }
    s.watchRecords(recordFd, &loop_, [this, i] { readRecords(i, false); });
}

// takeRecords has already fed the lines to the tally when they are written to the station's log,
// so the state shown afterwards is the newest.
void StationRunner::readRecords(int i, bool toTheEnd) {
    Station& s = *stations_[i];
    const QList<QByteArray> lines = s.takeRecords(toTheEnd);
    for (const QByteArray& line : lines)
        writeRecord(withUnitNumber(line, s.unit));
    if (!lines.isEmpty())
        showState(i);
}

void StationRunner::readOutput(int i, bool standardError, bool toTheEnd) {
    stations_[i]->relayFrom(standardError, toTheEnd);
}

void StationRunner::showOutput(int i, bool standardError, const QByteArray& line) {
    showUnitOutput(display_, stations_[i]->prefix, standardError, line);
}

// Settles a run once: the phase check drops a second call for the same run. It then goes on to
// wait for the departure or, after a stop signal, retires the station.
void StationRunner::onRunEnded(int i, int code, QProcess::ExitStatus status) {
    Station& s = *stations_[i];
    if (s.phase != Phase::Running)
        return;
    // What is left in the pipes is drained first: the result record may be among it, and the
    // verdict below rests on the tally.
    readOutput(i, false, true);
    readOutput(i, true, true);
    readRecords(i, true);
    UnitResult r;
    // A result record counts only together with a normal exit. readRecords has already logged it,
    // so only the other branch writes one.
    if (status == QProcess::NormalExit && !s.tally.result.isEmpty()) {
        r.result = s.tally.result.value(QStringLiteral("result")).toString();
        r.error = s.tally.result.value(QStringLiteral("error")).toString();
    } else {
        // The run left no record of its end: the station writes it, as a run of many does.
        const int signal = status == QProcess::CrashExit ? code : 0;
        // The handler passes code 1 and a normal exit for a failed start, so only the process's
        // own error tells it from a run that exited with 1.
        if (s.process && s.process->error() == QProcess::FailedToStart) {
            r.result = QStringLiteral("failed");
            r.exit = 1;
            r.error = QStringLiteral("cannot start: %1").arg(s.process->errorString());
        } else if (!s.records) {
            // Its record pipe was never watched: the run could not be started (the reason is
            // its state).
            r.result = QStringLiteral("failed");
            r.exit = 1;
            r.error = s.tally.state;
        } else {
            describeEndWithoutResult(r, signal, code, stopping_ != 0);
        }
        // The tally still knows what the child reported before it broke off. The time counts from
        // the arrival: 12500 ms are recorded as 12.5 seconds.
        r.device = s.device;
        r.bytes = s.tally.bytesSent();
        r.seconds = double(s.time.elapsed()) / 1000.0;
        writeRecord(withUnitNumber(resultRecordOfEnd(r, s.tally.uploads, signal), s.unit));
    }
    // A unit whose run was stopped was not flashed: it counts as failed.
    const bool ok = r.result == QLatin1String("ok");
    s.count.add(ok);
    s.result = r.result;
    s.error = r.error;
    say(i, QStringLiteral("unit %1 %2 (%3)")
               .arg(s.unit)
               .arg(oneLine(verdictText(r.result, r.error)), s.count.text()));
    // The notifier watches the pipe's descriptor, so it goes before the pipe does.
    s.notifier.reset();
    s.records.reset();
    if (s.process)
        s.process->disconnect();
    // This may run inside a signal of the process, or while startUnitProcess still uses it after
    // the start, so the event loop deletes it later.
    s.process.release()->deleteLater();
    if (stopping_) {
        s.phase = Phase::Stopped;
        showState(i);
        quitWhenStopped();
        return;
    }
    // Whatever the verdict, the unit is still on the port; waiting for it to go keeps it from
    // being run a second time.
    s.phase = Phase::Leaving;
    showState(i);
    s.watch->waitForDeparture();
}

void StationRunner::onDeparted(int i) {
    Station& s = *stations_[i];
    if (stopping_)
        return;
    say(i, QStringLiteral("unit %1 left").arg(s.unit));
    unitRecord(i, QStringLiteral("unit-left"));
    startWaiting(i);
}

// Only the first signal acts; later ones return at once, so the children are signalled once.
void StationRunner::stop(int sig) {
    if (stopping_)
        return;
    stopping_ = sig;
    // Children are in process groups of their own and have to be signalled one by one. The test
    // for a positive id matters: kill() with 0 would signal the station's own group.
    for (const auto& s : stations_) {
        // A run in progress has the port the watch holds: the watch lets it go at the end.
        if (s->phase == Phase::Running && s->process && s->process->processId() > 0) {
            ::kill(static_cast<pid_t>(s->process->processId()), sig);
        } else {
            s->watch->release();
            s->phase = Phase::Stopped;
        }
    }
    quitWhenStopped();
}

// Called by stop() and at the end of each interrupted run; the last station to reach Stopped ends
// the loop.
void StationRunner::quitWhenStopped() {
    for (const auto& s : stations_) {
        if (s->phase != Phase::Stopped)
            return;
    }
    loop_.quit();
}

// Returns 2 when the log cannot be opened, readScriptOnce's status when there is no script to run,
// else 1 if a unit failed or the log could not be written. A station stopped between units with no
// failure returns 0.
int StationRunner::run() {
    if (!openUnitLog(log_, options_.log))
        return 2;
    // A stop signal before the station has begun ends the wait for the script; later it stops
    // the runs in progress (each as a single runner stops) and ends the station.
    const auto stopSignals = catchStopSignals(&loop_, [this](int sig) { stop(sig); });
    const int stopFd = stopSignals ? int(stopSignals->socket()) : -1;
    if (const auto status = readScriptOnce(
            options_.script, stopFd, [this] { return stopping_; }, scriptText_))
        return *status;

    for (int i = 0; i < int(stations_.size()); ++i)
        showState(i);
    display_.show();
    for (int i = 0; i < int(stations_.size()); ++i)
        startWaiting(i);
    // quit() has no effect before exec(), so a stop noted earlier has to skip the loop.
    if (!stopping_)
        loop_.exec();

    display_.finish();
    // With a single station the total says the same as its own count, so that line is left out.
    StationCount total;
    for (const auto& s : stations_) {
        total += s->count;
        if (stations_.size() > 1)
            writeBytes(stdout, s->prefix + s->count.text().toLocal8Bit() + '\n');
    }
    printLine(stdout, total.text());
    return total.failed > 0 || log_.failed() ? 1 : 0;
}

} // namespace

int runStation(const CliOptions& options, const PortMap& ports) {
    const LoaderSettings settings = readLoaderSettingsFile();
    // Without --port: the port a single run would use (COMn of --com, else the configured
    // port, else COM1).
    QStringList devices = options.ports;
    if (devices.isEmpty()) {
        // --com wins over the settings file: a configured 3 gives COM3 without it, and a
        // configured 0 or none gives COM1.
        const int n =
            options.com
                ? *options.com
                : (settings.iniComPort && *settings.iniComPort > 0 ? *settings.iniComPort : 1);
        devices << ports.device(n);
    }
    if (!portsDistinct(devices))
        return 2;
    // Settings that every unit's run would show an error message for (and fail on) are told
    // once: the station does not start.
    if (const QStringList errors = settingsErrorMessages(settings); !errors.isEmpty()) {
        printLine(stderr,
                  QStringLiteral("flash-loader-cli: the station does not start: %1: %2")
                      .arg(QDir::current().absoluteFilePath(QString::fromLatin1(kSettingsFileName)),
                           errors.join(QLatin1Char(' '))));
        return 2;
    }
    StationRunner runner(options, devices, lineSetupFor(settings, options.baud));
    return runner.run();
}

} // namespace flash::cli
