#pragma once
// The station's supervisor: on every port it waits for a unit, starts the unit's run (the
// console runner again, with that port alone, in a process of its own), records what the run
// reports, waits until the unit has gone and waits for the next, until it is stopped. It shows
// nothing itself: a front end (the console station, the window's station view) follows its
// signals and draws what they tell.

#include "units/PortWatch.h"
#include "units/StationCount.h"
#include "units/UnitChild.h"
#include "units/UnitResult.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

namespace flash::units {

class UnitLog;

// What a port of the station does.
enum class StationPhase { Waiting, Running, Leaving, Stopped };

// One port of the station.
struct StationPort {
    QString given;  // the port as given
    QString device; // the device that answered last, wherever the name led
    std::unique_ptr<PortWatch> watch;
    std::unique_ptr<UnitChild> child; // the run of the unit that runs or ran last
    StationCount count;
    int unit = 0;   // the number of the unit that runs or ran last
    QString result; // the last unit's result and first error
    QString error;
    StationPhase phase = StationPhase::Waiting;
};

class StationSupervisor : public QObject {
    Q_OBJECT
public:
    // Watches every one of `ports` (as given, looked up as the console runner looks them up)
    // with `line`; every unit's run is started with `launch` (its script text may be filled
    // in before start()), every record goes to `log`.
    StationSupervisor(const QStringList& ports, const LineSetup& line, ChildLaunch launch,
                      UnitLog& log, QObject* parent = nullptr);
    ~StationSupervisor() override;

    int size() const { return int(ports_.size()); }
    const StationPort& port(int i) const { return *ports_[i]; }
    ChildLaunch& launch() { return launch_; }
    // The stop signal that stops the station; 0 while it runs.
    int stopping() const { return stopping_; }
    // Whether every port has stopped.
    bool allStopped() const;
    // The count over all ports.
    StationCount total() const;

    // Every port starts waiting for a unit.
    void start();
    // Stops the station: a run in progress gets `sig` and stops as a single runner stops (it
    // counts as failed), a port that waits is released at once. stopped() once every port has.
    void stop(int sig);

signals:
    // A port waits for a unit (at the start and after a unit has left).
    void waiting(int i);
    // Why no unit can come on a waiting port changed (its watch's obstacle()).
    void obstacleChanged(int i);
    // The port's device went away with its unit: from now on a unit counts as there until its
    // device goes.
    void deviceGoesLearned(int i);
    // A unit came (port(i).unit is its number); its record and run follow.
    void arrived(int i);
    // A line of the unit's run's output (true: standard error).
    void output(int i, bool standardError, const QByteArray& line);
    // Every record written to the log, as written (with the unit's number).
    void record(int i, const QByteArray& line);
    // Records of the unit's run came (port(i).child->tally tells what they say).
    void recordsCame(int i);
    // The unit's run ended with `r`, counted; the port's phase is Leaving, or Stopped when the
    // station stops.
    void unitEnded(int i, const flash::units::UnitResult& r);
    // The unit has gone (its record is written); waiting() follows.
    void left(int i);
    // Every port has stopped.
    void stopped();

private:
    void startWaiting(int i);
    void onArrived(int i);
    void onRunEnded(int i);
    void onDeparted(int i);
    void readRecords(int i, bool toTheEnd);
    void writeRecord(int i, const QByteArray& line);
    void unitRecord(int i, const QString& event);
    void emitWhenStopped();

    std::vector<std::unique_ptr<StationPort>> ports_;
    ChildLaunch launch_;
    UnitLog& log_;
    int stopping_ = 0;
};

} // namespace flash::units
