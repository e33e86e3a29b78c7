/*
 * Runs the station on the console: it checks the ports and settings, then opens the log, reads the
 * script once and starts the supervisor. From there the supervisor's signals drive everything:
 * each handler reads the port's current state, prints a line for an event, redraws the port's live
 * line, or does both. A port's index is the same in the supervisor, the labels and the prefixes.
 * The event loop runs until every port has stopped, and the counts then give the exit status.
 */
#include "units/StationRun.h"

#include "core/ConsoleText.h"
#include "core/ExitStatus.h"
#include "core/PortMap.h"
#include "core/Settings.h"
#include "core/StopSignals.h"
#include "units/StationCount.h"
#include "units/StationSupervisor.h"
#include "units/UnitDisplay.h"
#include "units/UnitLog.h"
#include "units/UnitResult.h"
#include "units/UnitRunOptions.h"

#include <QDir>
#include <QEventLoop>

namespace flash::units {

namespace {

// The console station: the supervisor's ports on the console, one live line each on a terminal.
class StationRunner {
public:
    StationRunner(const UnitRunOptions& options, const QStringList& devices, const LineSetup& line);
    int run();

private:
    void say(int i, const QString& text);
    void showState(int i);
    void connectSupervisor();

    // The order of these members matters: the log is handed the display and the station is handed
    // the log, so each must be built before its user. The loop comes last and is destroyed first;
    // as the context of every connection it cuts them before anything the handlers use is gone.
    const UnitRunOptions& options_;
    UnitDisplay display_;
    UnitLog log_;
    StationSupervisor station_;
    QList<QString> labels_; // each port's name on screen
    QList<QByteArray> prefixes_;
    QEventLoop loop_;
};

// The launch carries no script text yet; run() fills it in before any port starts waiting.
StationRunner::StationRunner(const UnitRunOptions& options, const QStringList& devices,
                             const LineSetup& line)
    : options_(options), display_(int(devices.size())), log_(display_),
      station_(devices, line, ChildLaunch{options.runArguments, options.script, {}, {}}, log_) {
    for (const QString& given : devices) {
        // The label is escaped here, once, so say() can put the finished prefix before its text
        // without escaping it again.
        labels_ << escapeText(unitName(given));
        prefixes_ << UnitDisplay::prefix(labels_.last());
    }
    connectSupervisor();
}

void StationRunner::connectSupervisor() {
    StationSupervisor* s = &station_;
    QObject::connect(s, &StationSupervisor::waiting, &loop_, [this](int i) {
        if (!display_.tty())
            say(i, QStringLiteral("waiting for a unit"));
        showState(i);
    });
    QObject::connect(s, &StationSupervisor::deviceGoesLearned, &loop_, [this](int i) {
        say(i, QStringLiteral("the device went away with unit %1: from now on a unit counts "
                              "as there until its device goes")
                   .arg(station_.port(i).unit));
    });
    QObject::connect(s, &StationSupervisor::obstacleChanged, &loop_, [this](int i) {
        const StationPort& st = station_.port(i);
        // On a terminal the live line tells it.
        if (!display_.tty() && st.phase == StationPhase::Waiting && !st.watch->obstacle().isEmpty())
            say(i, QStringLiteral("waiting for a unit: %1").arg(st.watch->obstacle()));
        showState(i);
    });
    QObject::connect(s, &StationSupervisor::arrived, &loop_, [this](int i) {
        say(i, QStringLiteral("unit %1 arrived").arg(station_.port(i).unit));
        showState(i);
    });
    QObject::connect(s, &StationSupervisor::output, &loop_,
                     [this](int i, bool standardError, const QByteArray& line) {
                         display_.printOutput(prefixes_[i], standardError, line);
                     });
    QObject::connect(s, &StationSupervisor::recordsCame, &loop_, [this](int i) { showState(i); });
    QObject::connect(s, &StationSupervisor::unitEnded, &loop_, [this](int i, const UnitResult& r) {
        const StationPort& st = station_.port(i);
        // The last two texts go in with one call, so a "%3" inside an error message is not taken
        // for the place of the count.
        say(i, QStringLiteral("unit %1 %2 (%3)")
                   .arg(st.unit)
                   .arg(oneLine(verdictText(r.result, r.error)), st.count.text()));
        showState(i);
    });
    // No redraw is needed here: the supervisor goes straight on to waiting, whose handler draws
    // the new state.
    QObject::connect(s, &StationSupervisor::left, &loop_, [this](int i) {
        say(i, QStringLiteral("unit %1 left").arg(station_.port(i).unit));
    });
    QObject::connect(s, &StationSupervisor::stopped, &loop_, [this] { loop_.quit(); });
}

void StationRunner::say(int i, const QString& text) {
    display_.print(stdout, prefixes_[i] + escapeText(text).toLocal8Bit());
}

void StationRunner::showState(int i) {
    const StationPort& s = station_.port(i);
    QString state;
    switch (s.phase) {
    case StationPhase::Waiting:
        state = QStringLiteral("waiting for a unit");
        if (!s.watch->obstacle().isEmpty())
            state += QStringLiteral(" (%1)").arg(s.watch->obstacle());
        break;
    case StationPhase::Running:
        // The child exists in this phase: the supervisor makes it before it emits arrived().
        state = QStringLiteral("unit %1: %2").arg(s.unit).arg(oneLine(s.child->tally.state));
        break;
    case StationPhase::Leaving:
        // What the port waits for comes before the verdict's reason, which may be long.
        state = QStringLiteral("unit %1 %2, waiting for it to be taken out")
                    .arg(s.unit)
                    .arg(verdictText(s.result, QString()));
        if (!s.error.isEmpty())
            state += QStringLiteral(": ") + oneLine(s.error);
        break;
    case StationPhase::Stopped:
        state = QStringLiteral("stopped");
        break;
    }
    display_.setLine(i, {labels_[i], state, s.count.text()});
}

// The log is opened first, so a log that cannot be opened ends the station before the script is
// read or a port is watched.
int StationRunner::run() {
    if (!log_.open(options_.log))
        return kUsage;
    // A stop signal before the station has begun ends the wait for the script; later it stops
    // the runs in progress (each as a single runner stops) and ends the station.
    const auto stopSignals = catchStopSignals(&loop_, [this](int sig) { station_.stop(sig); });
    // Without a signal catcher the descriptor is -1. The catcher itself must live until run()
    // returns, since it also passes later signals to the station.
    const int stopFd = stopSignals ? int(stopSignals->socket()) : -1;
    if (const auto status = readScriptOnce(
            options_.script, stopFd, [this] { return station_.stopping(); },
            station_.launch().scriptText))
        return *status;

    // Every port gets its line before the display is shown and before start() emits the first
    // signals.
    for (int i = 0; i < station_.size(); ++i)
        showState(i);
    display_.show();
    station_.start();
    // A quit() that comes before exec() has no effect, so a station already stopping must not
    // enter the loop: its stopped() may have been emitted already.
    if (!station_.stopping())
        loop_.exec();

    display_.finish();
    for (int i = 0; i < station_.size(); ++i) {
        // With a single port its count would only repeat the total below.
        if (station_.size() > 1)
            writeBytes(stdout, prefixes_[i] + station_.port(i).count.text().toLocal8Bit() + '\n');
    }
    const StationCount total = station_.total();
    printLine(stdout, total.text());
    // A log failure alone gives the failed status too, even when every unit was ok.
    return total.failed > 0 || log_.failed() ? kFailed : kOk;
}

} // namespace

int runStation(const UnitRunOptions& options, const PortMap& ports,
               const LoaderSettings& settings) {
    // Without --port: the port a single run would use (COMn of --com, else the configured
    // port, else COM1).
    QStringList devices = options.ports;
    if (devices.isEmpty()) {
        devices << ports.device(onlyPortNumber(options.com, settings));
    }
    // Each watch keeps its port open and locked for its unit, so a device named twice would set
    // two watches against each other.
    if (!portsDistinct(devices))
        return kUsage;
    // Settings that every unit's run would show an error message for (and fail on) are told
    // once: the station does not start.
    if (const QStringList errors = settingsErrorMessages(settings); !errors.isEmpty()) {
        printLine(stderr,
                  QStringLiteral("flash-loader-cli: the station does not start: %1: %2")
                      .arg(QDir::current().absoluteFilePath(QString::fromLatin1(kSettingsFileName)),
                           errors.join(QLatin1Char(' '))));
        return kUsage;
    }
    StationRunner runner(options, devices, lineSetupFor(settings, options.baud));
    return runner.run();
}

} // namespace flash::units
