#pragma once
// One unit's run as the parent holds it: the console runner started again with that unit's port
// alone, in a process group of its own, its records on a pipe of its own and the script text on
// its standard input; its two outputs cut into lines, what its records tell, and how it ended.
// The run of many units and the station each start their units' runs through it.

#include "units/UnitTally.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace flash::units {

class LineRelay;
class RecordPipe;
struct UnitResult;

// How every unit's run is started.
struct ChildLaunch {
    QStringList runArguments; // the run's own flags (--probe, --com, --baud, ...)
    QString script;           // empty: none (--probe)
    QByteArray scriptText;    // handed on the child's standard input; null: nothing
    QString program;          // the console runner; empty: this program
};

// The child's arguments: the run's own, then the unit's port, the record channel and the
// script.
QStringList childArguments(const QStringList& runArguments, const QString& port,
                           const QString& logPath, const QString& script);

class UnitChild {
public:
    // `show` gets every line of the child's output (true: standard error); `recordsCame` runs
    // when records have come (takeRecords() takes them); `ended` once the run has ended or could
    // not start, after its output has all been shown (result() tells what it came to).
    UnitChild(std::function<void(bool standardError, const QByteArray& line)> show,
              std::function<void()> recordsCame, std::function<void()> ended);
    ~UnitChild();
    UnitChild(const UnitChild&) = delete;
    UnitChild& operator=(const UnitChild&) = delete;

    // Starts the unit's run on `port`. The child stops when this process dies, and a stop signal
    // to this process's group never reaches it: the parent hands each signal on (signal()).
    // `heldPort`, when not -1, is the port's open and locked descriptor, which the child takes
    // on (link/HeldPort.h). A run that cannot start ends at once.
    void start(const ChildLaunch& launch, const QString& port, int heldPort = -1);
    // Hands `sig` on to the run while it runs; false when it does not.
    bool signal(int sig);
    bool hasEnded() const { return ended_; }
    // The run's process id while it runs; 0 otherwise.
    qint64 processId() const { return process_ ? process_->processId() : 0; }

    // The records that have come, each taken into the tally; with `toTheEnd` (the run has ended)
    // all that are left. The watch ends with the pipe.
    QList<QByteArray> takeRecords(bool toTheEnd);

    // Whether the run left its own result record.
    bool leftResult() const;
    // What the ended run came to, on top of `r` (its name and device): its own result record;
    // else the parent's account of its end (`stopping`: the runner is stopping every unit),
    // whose record recordOfEnd() gives.
    UnitResult result(UnitResult r, bool stopping) const;
    QByteArray recordOfEnd(const UnitResult& r) const;

    UnitTally tally;

private:
    void onFinished(int code, QProcess::ExitStatus status);
    void finish();
    int endSignal() const;

    std::unique_ptr<QProcess> process_;
    std::unique_ptr<RecordPipe> records_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<LineRelay> out_;
    std::unique_ptr<LineRelay> err_;
    std::function<void()> recordsCame_;
    std::function<void()> onEnded_;
    QElapsedTimer time_;
    bool started_ = false; // its record pipe was made
    bool ended_ = false;
    int exitCode_ = 0;
    QProcess::ExitStatus exitStatus_ = QProcess::NormalExit;
    QString startError_; // why it could not start
};

} // namespace flash::units
