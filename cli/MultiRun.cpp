/*
 * Runs one script against several units at once, with one child process per port, and ends with a
 * table and a combined exit status. All children are served by one event loop: their output lines
 * go to the shared display, their records to the log and to each unit's state line. Every unit
 * passes through finishUnit once, whether it ended, died or never started, and the last one there
 * stops the loop. The count in running_ and the done flag keep this true, so each path that starts
 * or ends a child has to keep them in step.
 */
#include "cli/MultiRun.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/RunLog.h"
#include "cli/StopSignals.h"
#include "cli/UnitProcess.h"
#include "cli/UnitScreen.h"
#include "cli/UnitTally.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <memory>
#include <vector>

namespace flash::cli {

namespace {

// Adds to UnitChild what this run needs for one port. The outcome starts with the device and name
// and is completed when the child ends.
struct Unit : UnitChild {
    QString name;   // as given
    QString device; // as the child resolves it
    QByteArray prefix;
    QElapsedTimer time;
    bool done = false;
    UnitResult outcome;
};

class MultiRunner {
public:
    explicit MultiRunner(const CliOptions& options)
        : options_(options), display_(int(options.ports.size())) {}

    int run();

private:
    bool start(int index, const QString& script, const QByteArray& scriptText);
    void readRecords(int index, bool toTheEnd);
    void readOutput(int index, bool standardError, bool toTheEnd);
    void showOutput(int index, bool standardError, const QByteArray& line);
    void onFinished(int index, int code, QProcess::ExitStatus status);
    void onFailedToStart(int index);
    void writeRecord(const QByteArray& line);
    void showState(int index);
    void finishUnit(int index);

    // Held by reference, so the options must outlive the runner.
    const CliOptions& options_;
    UnitDisplay display_;
    LogFile log_;
    // Callbacks hold an index rather than a pointer. All units are added before the first child
    // starts, so an index stays good for the whole run.
    std::vector<std::unique_ptr<Unit>> units_;
    int running_ = 0;
    // The number of the first stop signal, or 0; it also becomes the exit status.
    int interrupted_ = 0;
    bool childrenStarted_ = false;
    // Context object of the process connections. As the last member it is destroyed first, which
    // cuts them before units_ and its processes go.
    QEventLoop loop_;
};

void MultiRunner::writeRecord(const QByteArray& line) {
    writeUnitRecord(log_, display_, line);
}

void MultiRunner::showState(int index) {
    const Unit& u = *units_[index];
    display_.setLine(index, {ConsoleView::escapeText(u.outcome.name), oneLine(u.tally.state), {}});
}

// Each record goes to the log before the state line is redrawn. With toTheEnd set, this is the
// last reading after the child has ended.
void MultiRunner::readRecords(int index, bool toTheEnd) {
    for (const QByteArray& line : units_[index]->takeRecords(toTheEnd)) {
        writeRecord(line);
        showState(index);
    }
}

void MultiRunner::readOutput(int index, bool standardError, bool toTheEnd) {
    units_[index]->relayFrom(standardError, toTheEnd);
}

void MultiRunner::showOutput(int index, bool standardError, const QByteArray& line) {
    showUnitOutput(display_, units_[index]->prefix, standardError, line);
}

// Returns false when the child could not be started. Its own count is then already taken back, and
// the caller has to finish the unit.
bool MultiRunner::start(int index, const QString& script, const QByteArray& scriptText) {
    Unit& u = *units_[index];
    u.process = std::make_unique<QProcess>();
    QProcess& p = *u.process;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &loop_,
                     [this, index] { readOutput(index, false, false); });
    QObject::connect(&p, &QProcess::readyReadStandardError, &loop_,
                     [this, index] { readOutput(index, true, false); });
    QObject::connect(
        &p, &QProcess::finished, &loop_,
        [this, index](int code, QProcess::ExitStatus status) { onFinished(index, code, status); });
    QObject::connect(&p, &QProcess::errorOccurred, &loop_, [this, index](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onFailedToStart(index);
    });
    u.time.start();
    // Counted before the start, because a failure signalled during it goes through finishUnit,
    // which lowers the count.
    ++running_;
    int recordFd = -1;
    if (!startUnitProcess(p, options_, u.name, script, scriptText, recordFd, u.outcome.error)) {
        --running_;
        return false;
    }
    u.watchRecords(recordFd, &loop_, [this, index] { readRecords(index, false); });
    return true;
}

void MultiRunner::onFailedToStart(int index) {
    Unit& u = *units_[index];
    // One failed start can be told twice, by the signal and by run(); only the first may finish
    // the unit.
    if (u.done)
        return;
    u.outcome.result = QStringLiteral("failed");
    u.outcome.exit = 1;
    // A reason set by startUnitProcess is kept; the process's own error text is only the fallback.
    if (u.outcome.error.isEmpty())
        u.outcome.error = QStringLiteral("cannot start: %1").arg(u.process->errorString());
    finishUnit(index);
}

void MultiRunner::onFinished(int index, int code, QProcess::ExitStatus status) {
    Unit& u = *units_[index];
    if (u.done)
        return;
    // What is still in the pipes is read before the outcome is judged: the result record may be
    // among the last bytes, and without it a good run would count as one that ended without a
    // result.
    readOutput(index, false, true);
    readOutput(index, true, true);
    readRecords(index, true);
    UnitResult& r = u.outcome;
    // The child's own figures are used only when it exited normally and left a result record.
    if (status == QProcess::NormalExit && !u.tally.result.isEmpty()) {
        r.exit = code;
        r.result = u.tally.result.value(QStringLiteral("result")).toString();
        r.bytes = u.tally.result.value(QStringLiteral("bytes")).toInteger();
        r.seconds = u.tally.result.value(QStringLiteral("seconds")).toDouble();
        r.error = u.tally.result.value(QStringLiteral("error")).toString();
        // A record without a port leaves the device resolved from the option in place.
        if (!u.tally.result.value(QStringLiteral("port")).toString().isEmpty())
            r.device = u.tally.result.value(QStringLiteral("port")).toString();
    } else {
        // The child's own record of its end is missing: the parent writes it.
        const int signal = status == QProcess::CrashExit ? code : 0;
        // For a crashed child Qt gives the signal's number as the code on Unix, so a child ended
        // by SIGKILL passes 9; an ordinary exit passes 0 as the signal.
        describeEndWithoutResult(r, signal, code, interrupted_ != 0);
        r.bytes = u.tally.bytesSent();
        r.seconds = double(u.time.elapsed()) / 1000.0;
        writeRecord(resultRecordOfEnd(r, u.tally.uploads, signal));
    }
    finishUnit(index);
}

void MultiRunner::finishUnit(int index) {
    Unit& u = *units_[index];
    u.done = true;
    u.tally.state =
        u.outcome.result +
        (u.outcome.error.isEmpty() ? QString() : QStringLiteral(": ") + u.outcome.error);
    showState(index);
    // The last unit to finish ends the loop, so finishing a unit twice would stop it while others
    // still run.
    if (--running_ == 0)
        loop_.quit();
}

int MultiRunner::run() {
    // Both checks come before any child is started, so a status of 2 here leaves the units
    // untouched.
    if (!portsDistinct(options_.ports))
        return 2;
    if (!openUnitLog(log_, options_.log))
        return 2;
    for (const QString& port : options_.ports) {
        auto u = std::make_unique<Unit>();
        u->name = port;
        u->device = deviceFromOption(port);
        u->outcome.device = u->device;
        u->outcome.name = unitName(port);
        u->prefix = "[" + ConsoleView::escapeText(u->outcome.name).toLocal8Bit() + "] ";
        u->tally.state = QStringLiteral("starting");
        const int index = int(units_.size());
        u->out = std::make_unique<LineRelay>(
            [this, index](const QByteArray& line) { showOutput(index, false, line); });
        u->err = std::make_unique<LineRelay>(
            [this, index](const QByteArray& line) { showOutput(index, true, line); });
        units_.push_back(std::move(u));
    }

    // The first SIGINT, SIGTERM or SIGHUP goes on to every child (each stops its run in order and
    // releases its port); a second one ends the parent at once, and the children get SIGTERM from
    // the system as their parent dies. Before the children start it ends the wait for the script.
    const auto stopSignals = catchStopSignals(&loop_, [this](int sig) {
        if (interrupted_)
            return;
        // Kept for the end of the run: SIGINT, number 2, gives the exit status 130.
        interrupted_ = sig;
        if (!childrenStarted_)
            return;
        display_.print(stderr, QByteArray("Interrupted: stopping every unit."));
        for (const auto& u : units_) {
            // processId() is 0 when no process runs, and kill() with 0 would signal the parent's
            // whole process group.
            if (!u->done && u->process && u->process->processId() > 0)
                ::kill(static_cast<pid_t>(u->process->processId()), sig);
        }
    });
    // The parent reads the script once and hands every child the same text on its standard
    // input. A script it cannot read is told once and no unit is touched: a child that read the
    // name again could find something else there (a FIFO made meanwhile, with one text for only
    // one of them).
    const QString script = options_.script;
    QByteArray scriptText;
    if (!script.isEmpty()) {
        // Gives the reading a descriptor to watch for a stop signal, or -1 when there is none, so
        // that waiting on a pipe can be broken off.
        const int stopFd = stopSignals ? int(stopSignals->socket()) : -1;
        if (const auto status = readScriptOnce(
                script, stopFd, [this] { return interrupted_; }, scriptText))
            return *status;
    }
    for (int i = 0; i < int(units_.size()); ++i)
        showState(i);
    display_.show();
    childrenStarted_ = true;
    for (int i = 0; i < int(units_.size()); ++i) {
        if (!start(i, script, scriptText)) {
            // start() has taken its count back, and finishUnit lowers it once more, so it is
            // raised here to keep the sum right.
            ++running_;
            onFailedToStart(i);
        }
    }
    // When every start failed, the loop is not entered: a quit() called before exec() has no
    // effect, and the wait would never end.
    if (running_ > 0)
        loop_.exec();

    // The display is closed before the table is written, so that the two do not mix.
    display_.finish();
    QList<UnitResult> results;
    for (const auto& u : units_)
        results << u->outcome;
    writeBytes(stdout, summaryTable(results).toLocal8Bit());
    // An interrupted run reports the signal, whatever the units' results were.
    if (interrupted_)
        return 128 + interrupted_;
    // A log that could not be written turns success into 1 but never replaces another failure
    // status.
    const int status = overallStatus(results);
    return status == 0 && log_.failed() ? 1 : status;
}

} // namespace

int runMany(const CliOptions& options) {
    MultiRunner runner(options);
    return runner.run();
}

} // namespace flash::cli
