#include "units/MultiRun.h"

#include "core/ConsoleText.h"
#include "core/ExitStatus.h"
#include "core/PortMap.h"
#include "core/StopSignals.h"
#include "units/UnitChild.h"
#include "units/UnitDisplay.h"
#include "units/UnitLog.h"
#include "units/UnitRunOptions.h"

#include <QEventLoop>
#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace flash::units {

namespace {

struct Unit {
    std::unique_ptr<UnitChild> child;
    QString label; // its name on screen
    UnitResult outcome;
};

class MultiRunner {
public:
    explicit MultiRunner(const UnitRunOptions& options)
        : options_(options), display_(int(options.ports.size())), log_(display_) {}

    int run();

private:
    void addUnit(const QString& port);
    void readRecords(int index, bool toTheEnd);
    void onEnded(int index);
    void showState(int index);
    void stop(int sig);

    const UnitRunOptions& options_;
    UnitDisplay display_;
    UnitLog log_;
    std::vector<Unit> units_;
    int running_ = 0;
    int interrupted_ = 0;
    bool childrenStarted_ = false;
    QEventLoop loop_;
};

void MultiRunner::showState(int index) {
    const Unit& u = units_[index];
    display_.setLine(index, {u.label, oneLine(u.child->tally.state), {}});
}

void MultiRunner::readRecords(int index, bool toTheEnd) {
    for (const QByteArray& line : units_[index].child->takeRecords(toTheEnd)) {
        log_.write(line);
        showState(index);
    }
}

void MultiRunner::onEnded(int index) {
    Unit& u = units_[index];
    readRecords(index, true);
    u.outcome = u.child->result(u.outcome, interrupted_ != 0);
    // The child's own record of its end is missing: the parent writes it.
    if (!u.child->leftResult())
        log_.write(u.child->recordOfEnd(u.outcome));
    u.child->tally.state =
        u.outcome.result +
        (u.outcome.error.isEmpty() ? QString() : QStringLiteral(": ") + u.outcome.error);
    showState(index);
    if (--running_ == 0)
        loop_.quit();
}

void MultiRunner::addUnit(const QString& port) {
    const int index = int(units_.size());
    Unit u;
    u.outcome.name = unitName(port);
    u.outcome.device = deviceFromOption(port);
    u.label = escapeText(u.outcome.name);
    const QByteArray prefix = UnitDisplay::prefix(u.label);
    u.child = std::make_unique<UnitChild>(
        [this, prefix](bool standardError, const QByteArray& line) {
            display_.printOutput(prefix, standardError, line);
        },
        [this, index] { readRecords(index, false); }, [this, index] { onEnded(index); });
    units_.push_back(std::move(u));
}

void MultiRunner::stop(int sig) {
    if (interrupted_)
        return;
    interrupted_ = sig;
    if (!childrenStarted_)
        return;
    display_.print(stderr, QByteArray("Interrupted: stopping every unit."));
    for (const Unit& u : units_)
        u.child->signal(sig);
}

int MultiRunner::run() {
    if (!portsDistinct(options_.ports))
        return kUsage;
    if (!log_.open(options_.log))
        return kUsage;
    for (const QString& port : options_.ports)
        addUnit(port);

    // The first SIGINT, SIGTERM or SIGHUP goes on to every child (each stops its run in order and
    // releases its port); a second one ends the parent at once, and the children get SIGTERM from
    // the system as their parent dies. Before the children start it ends the wait for the script.
    const auto stopSignals = catchStopSignals(&loop_, [this](int sig) { stop(sig); });
    // The parent reads the script once and hands every child the same text on its standard
    // input. A script it cannot read is told once and no unit is touched: a child that read the
    // name again could find something else there (a FIFO made meanwhile, with one text for only
    // one of them).
    ChildLaunch launch{options_.runArguments, options_.script, {}, {}};
    if (!launch.script.isEmpty()) {
        const int stopFd = stopSignals ? int(stopSignals->socket()) : -1;
        if (const auto status = readScriptOnce(
                launch.script, stopFd, [this] { return interrupted_; }, launch.scriptText))
            return *status;
    }
    for (int i = 0; i < int(units_.size()); ++i)
        showState(i);
    display_.show();
    childrenStarted_ = true;
    running_ = int(units_.size());
    for (int i = 0; i < int(units_.size()); ++i)
        units_[i].child->start(launch, options_.ports[i]);
    if (running_ > 0)
        loop_.exec();

    display_.finish();
    QList<UnitResult> results;
    for (const Unit& u : units_)
        results << u.outcome;
    writeBytes(stdout, summaryTable(results).toLocal8Bit());
    if (interrupted_)
        return 128 + interrupted_;
    const int status = overallStatus(results);
    return status == kOk && log_.failed() ? kFailed : status;
}

} // namespace

QString summaryTable(const QList<UnitResult>& units) {
    const QStringList heads{QStringLiteral("PORT"),    QStringLiteral("RESULT"),
                            QStringLiteral("EXIT"),    QStringLiteral("BYTES"),
                            QStringLiteral("SECONDS"), QStringLiteral("FIRST ERROR")};
    QList<QStringList> rows;
    for (const UnitResult& u : units) {
        rows << QStringList{escapeText(u.name),
                            oneLine(u.result),
                            QString::number(u.exit),
                            QString::number(u.bytes),
                            QString::number(u.seconds, 'f', 1),
                            oneLine(u.error)};
    }
    QList<qsizetype> widths;
    for (const QString& h : heads)
        widths << h.size();
    for (const QStringList& row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    auto format = [&](const QStringList& row) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            // Numbers right-aligned, texts left; the last column unpadded.
            const bool number = c >= 2 && c <= 4;
            if (c == row.size() - 1)
                line += row[c];
            else
                line +=
                    (number ? row[c].rightJustified(widths[c]) : row[c].leftJustified(widths[c])) +
                    QStringLiteral("  ");
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        return line + QLatin1Char('\n');
    };
    QString table = format(heads);
    for (const QStringList& row : rows)
        table += format(row);
    const auto ok = std::count_if(units.begin(), units.end(),
                                  [](const UnitResult& u) { return u.exit == kOk; });
    table += QStringLiteral("%1 of %2 units succeeded.\n").arg(ok).arg(units.size());
    return table;
}

int overallStatus(const QList<UnitResult>& units) {
    const auto all = [&units](int status) {
        return std::all_of(units.begin(), units.end(),
                           [status](const UnitResult& u) { return u.exit == status; });
    };
    if (units.isEmpty())
        return kFailed;
    if (all(kOk))
        return kOk;
    if (all(kNotFound))
        return kNotFound;
    return kFailed;
}

int runMany(const UnitRunOptions& options) {
    MultiRunner runner(options);
    return runner.run();
}

} // namespace flash::units
