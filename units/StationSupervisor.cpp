#include "units/StationSupervisor.h"

#include "core/LogFile.h"
#include "units/UnitLog.h"

#include <QJsonObject>

namespace flash::units {

StationSupervisor::StationSupervisor(const QStringList& ports, const LineSetup& line,
                                     ChildLaunch launch, UnitLog& log, QObject* parent)
    : QObject(parent), launch_(std::move(launch)), log_(log) {
    for (const QString& given : ports) {
        auto s = std::make_unique<StationPort>();
        s->given = given;
        s->device = deviceFromOption(given);
        s->watch = std::make_unique<PortWatch>(given, line);
        const int i = int(ports_.size());
        connect(s->watch.get(), &PortWatch::arrived, this, [this, i] { onArrived(i); });
        connect(s->watch.get(), &PortWatch::departed, this, [this, i] { onDeparted(i); });
        connect(s->watch.get(), &PortWatch::deviceGoesLearned, this,
                [this, i] { emit deviceGoesLearned(i); });
        connect(s->watch.get(), &PortWatch::obstacleChanged, this,
                [this, i] { emit obstacleChanged(i); });
        ports_.push_back(std::move(s));
    }
}

StationSupervisor::~StationSupervisor() = default;

bool StationSupervisor::allStopped() const {
    for (const auto& s : ports_) {
        if (s->phase != StationPhase::Stopped)
            return false;
    }
    return true;
}

StationCount StationSupervisor::total() const {
    StationCount total;
    for (const auto& s : ports_)
        total += s->count;
    return total;
}

void StationSupervisor::start() {
    for (int i = 0; i < size(); ++i)
        startWaiting(i);
}

void StationSupervisor::writeRecord(int i, const QByteArray& line) {
    log_.write(line);
    emit record(i, line);
}

void StationSupervisor::unitRecord(int i, const QString& event) {
    const StationPort& s = *ports_[i];
    writeRecord(i, LogFile::recordLine(s.device, event, {{QStringLiteral("unit"), s.unit}}));
}

void StationSupervisor::startWaiting(int i) {
    StationPort& s = *ports_[i];
    s.phase = StationPhase::Waiting;
    emit waiting(i);
    s.watch->waitForArrival();
}

void StationSupervisor::onArrived(int i) {
    StationPort& s = *ports_[i];
    if (stopping_)
        return;
    ++s.unit;
    s.device = s.watch->device(); // the device that answered, wherever the name led before
    s.phase = StationPhase::Running;
    s.child = std::make_unique<UnitChild>(
        [this, i](bool standardError, const QByteArray& line) {
            emit output(i, standardError, line);
        },
        [this, i] { readRecords(i, false); }, [this, i] { onRunEnded(i); });
    emit arrived(i);
    unitRecord(i, QStringLiteral("unit-arrived"));
    // The run takes on the port the watch holds: no other program can take it in between.
    s.child->start(launch_, s.device, s.watch->heldDescriptor());
}

void StationSupervisor::readRecords(int i, bool toTheEnd) {
    StationPort& s = *ports_[i];
    const QList<QByteArray> lines = s.child->takeRecords(toTheEnd);
    for (const QByteArray& line : lines)
        writeRecord(i, withUnitNumber(line, s.unit));
    if (!lines.isEmpty())
        emit recordsCame(i);
}

void StationSupervisor::onRunEnded(int i) {
    StationPort& s = *ports_[i];
    if (s.phase != StationPhase::Running)
        return;
    readRecords(i, true);
    UnitResult r;
    r.device = s.device;
    r = s.child->result(r, stopping_ != 0);
    // The run left no record of its end: the station writes it, as a run of many does.
    if (!s.child->leftResult())
        writeRecord(i, withUnitNumber(s.child->recordOfEnd(r), s.unit));
    // A unit whose run was stopped was not flashed: it counts as failed.
    s.count.add(r.result == QLatin1String("ok"));
    s.result = r.result;
    s.error = r.error;
    s.phase = stopping_ ? StationPhase::Stopped : StationPhase::Leaving;
    // The run has let go of the port; so does the watch, when the station stops.
    if (stopping_)
        s.watch->release();
    emit unitEnded(i, r);
    if (stopping_) {
        emitWhenStopped();
        return;
    }
    s.watch->waitForDeparture();
}

void StationSupervisor::onDeparted(int i) {
    if (stopping_)
        return;
    emit left(i);
    unitRecord(i, QStringLiteral("unit-left"));
    startWaiting(i);
}

void StationSupervisor::stop(int sig) {
    if (stopping_)
        return;
    stopping_ = sig;
    for (const auto& s : ports_) {
        // A run in progress has the port the watch holds: the watch lets it go at the end.
        if (s->phase != StationPhase::Running || !s->child->signal(sig)) {
            s->watch->release();
            s->phase = StationPhase::Stopped;
        }
    }
    emitWhenStopped();
}

void StationSupervisor::emitWhenStopped() {
    if (allStopped())
        emit stopped();
}

} // namespace flash::units
