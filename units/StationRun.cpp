#include "units/StationRun.h"

#include "core/ConsoleText.h"
#include "core/ExitStatus.h"
#include "core/PortMap.h"
#include "core/Settings.h"
#include "core/StopSignals.h"
#include "units/PortWatch.h"
#include "units/StationCount.h"
#include "units/UnitChild.h"
#include "units/UnitDisplay.h"
#include "units/UnitLog.h"
#include "units/UnitResult.h"
#include "units/UnitRunOptions.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonObject>
#include <memory>
#include <vector>

namespace flash::units {

namespace {

enum class Phase { Waiting, Running, Leaving, Stopped };

struct Station {
    QString device;
    QString label; // its name on screen
    QByteArray prefix;
    std::unique_ptr<PortWatch> watch;
    std::unique_ptr<UnitChild> child; // the run of the unit that runs or ran last
    StationCount count;
    int unit = 0;   // the number of the unit that runs or ran last
    QString result; // the last unit's result and first error
    QString error;
    Phase phase = Phase::Waiting;
};

class StationRunner {
public:
    StationRunner(const UnitRunOptions& options, const QStringList& devices, const LineSetup& line);
    int run();

private:
    void startWaiting(int i);
    void onArrived(int i);
    void onRunEnded(int i);
    void onDeparted(int i);
    void readRecords(int i, bool toTheEnd);
    void say(int i, const QString& text);
    void showState(int i);
    void unitRecord(int i, const QString& event, QJsonObject fields = {});
    void stop(int sig);
    void quitWhenStopped();

    const UnitRunOptions& options_;
    UnitDisplay display_;
    UnitLog log_;
    std::vector<std::unique_ptr<Station>> stations_;
    ChildLaunch launch_;
    int stopping_ = 0;
    QEventLoop loop_;
};

StationRunner::StationRunner(const UnitRunOptions& options, const QStringList& devices,
                             const LineSetup& line)
    : options_(options), display_(int(devices.size())),
      log_(display_), launch_{options.runArguments, options.script, {}} {
    for (const QString& given : devices) {
        auto s = std::make_unique<Station>();
        s->device = deviceFromOption(given);
        s->label = escapeText(unitName(given));
        s->prefix = UnitDisplay::prefix(s->label);
        s->watch = std::make_unique<PortWatch>(given, line);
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
        stations_.push_back(std::move(s));
    }
}

void StationRunner::unitRecord(int i, const QString& event, QJsonObject fields) {
    const Station& s = *stations_[i];
    fields.insert(QStringLiteral("unit"), s.unit);
    log_.write(LogFile::recordLine(s.device, event, fields));
}

void StationRunner::say(int i, const QString& text) {
    display_.print(stdout, stations_[i]->prefix + escapeText(text).toLocal8Bit());
}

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
        state = QStringLiteral("unit %1: %2").arg(s.unit).arg(oneLine(s.child->tally.state));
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

void StationRunner::startWaiting(int i) {
    Station& s = *stations_[i];
    s.phase = Phase::Waiting;
    if (!display_.tty())
        say(i, QStringLiteral("waiting for a unit"));
    showState(i);
    s.watch->waitForArrival();
}

void StationRunner::onArrived(int i) {
    Station& s = *stations_[i];
    if (stopping_)
        return;
    ++s.unit;
    s.device = s.watch->device(); // the device that answered, wherever the name led before
    s.phase = Phase::Running;
    s.child = std::make_unique<UnitChild>(
        [this, i](bool standardError, const QByteArray& line) {
            display_.printOutput(stations_[i]->prefix, standardError, line);
        },
        [this, i] { readRecords(i, false); }, [this, i] { onRunEnded(i); });
    say(i, QStringLiteral("unit %1 arrived").arg(s.unit));
    unitRecord(i, QStringLiteral("unit-arrived"));
    showState(i);
    // The run takes on the port the watch holds: no other program can take it in between.
    s.child->start(launch_, s.device, s.watch->heldDescriptor());
}

void StationRunner::readRecords(int i, bool toTheEnd) {
    Station& s = *stations_[i];
    const QList<QByteArray> lines = s.child->takeRecords(toTheEnd);
    for (const QByteArray& line : lines)
        log_.write(withUnitNumber(line, s.unit));
    if (!lines.isEmpty())
        showState(i);
}

void StationRunner::onRunEnded(int i) {
    Station& s = *stations_[i];
    if (s.phase != Phase::Running)
        return;
    readRecords(i, true);
    UnitResult r;
    r.device = s.device;
    r = s.child->result(r, stopping_ != 0);
    // The run left no record of its end: the station writes it, as a run of many does.
    if (!s.child->leftResult())
        log_.write(withUnitNumber(s.child->recordOfEnd(r), s.unit));
    // A unit whose run was stopped was not flashed: it counts as failed.
    const bool ok = r.result == QLatin1String("ok");
    s.count.add(ok);
    s.result = r.result;
    s.error = r.error;
    say(i, QStringLiteral("unit %1 %2 (%3)")
               .arg(s.unit)
               .arg(oneLine(verdictText(r.result, r.error)), s.count.text()));
    if (stopping_) {
        s.phase = Phase::Stopped;
        showState(i);
        quitWhenStopped();
        return;
    }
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

void StationRunner::stop(int sig) {
    if (stopping_)
        return;
    stopping_ = sig;
    for (const auto& s : stations_) {
        // A run in progress has the port the watch holds: the watch lets it go at the end.
        if (s->phase != Phase::Running || !s->child->signal(sig)) {
            s->watch->release();
            s->phase = Phase::Stopped;
        }
    }
    quitWhenStopped();
}

void StationRunner::quitWhenStopped() {
    for (const auto& s : stations_) {
        if (s->phase != Phase::Stopped)
            return;
    }
    loop_.quit();
}

int StationRunner::run() {
    if (!log_.open(options_.log))
        return kUsage;
    // A stop signal before the station has begun ends the wait for the script; later it stops
    // the runs in progress (each as a single runner stops) and ends the station.
    const auto stopSignals = catchStopSignals(&loop_, [this](int sig) { stop(sig); });
    const int stopFd = stopSignals ? int(stopSignals->socket()) : -1;
    if (const auto status = readScriptOnce(
            options_.script, stopFd, [this] { return stopping_; }, launch_.scriptText))
        return *status;

    for (int i = 0; i < int(stations_.size()); ++i)
        showState(i);
    display_.show();
    for (int i = 0; i < int(stations_.size()); ++i)
        startWaiting(i);
    if (!stopping_)
        loop_.exec();

    display_.finish();
    StationCount total;
    for (const auto& s : stations_) {
        total += s->count;
        if (stations_.size() > 1)
            writeBytes(stdout, s->prefix + s->count.text().toLocal8Bit() + '\n');
    }
    printLine(stdout, total.text());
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
