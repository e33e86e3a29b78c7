#pragma once
// What the station view's tiles say: one tile per port, fed by the station's records (the same
// JSON Lines its record file gets) and by what each port's watch tells about a port that waits.
// The texts are made here, so that a test reads them without a window.

#include "units/StationCount.h"
#include "units/UnitTally.h"

#include <QList>
#include <QObject>
#include <QString>

namespace flash {

// What a tile's port does.
enum class TileActivity { Waiting, Flashing, Verdict, Stopped };

// One port's tile.
struct TileState {
    QString port; // the port's name on screen
    int unit = 0; // the number of the unit that runs or ran last (0: none yet)
    TileActivity activity = TileActivity::Waiting;
    QString obstacle; // why no unit can come (the watch's words); empty: none
    bool deviceMissing = false;
    bool ok = false; // the verdict, once activity is Verdict
    QString result;  // the run's result ("ok", "failed", "crashed", "interrupted", ...)
    QString error;   // its first error
    QString serial;  // the unit's reply to the script's query (its serial number)
    QString query;   // the query's text
    units::UnitTally tally;
    units::StationCount count;
};

// The texts of a tile (each one line).
struct TileTexts {
    QString port;
    QString unit;     // "unit 3", "no unit yet"
    QString activity; // "waiting for a unit: device not there", "flashing", ...
    QString file;     // the upload's file name, while flashing
    int percent = -1; // the upload's progress; -1: no upload runs
    QString timeLeft; // "12 s left", while it is known
    QString verdict;  // "OK", "FAILED"; empty: no verdict
    QString detail;   // a failure's first error, or the unit's serial number
    QString tally;    // "3 units: 2 ok, 1 failed, yield 66.7%"
};

// Why no unit can come, as a tile says it: "device not there"; a port another program holds
// "busy: held by PROGRAM (pid N)"; anything else in the watch's words.
QString waitingReason(const QString& obstacle, bool deviceMissing);
// A count with its yield: "3 units: 2 ok, 1 failed, yield 66.7%" (no yield before a unit).
QString tallyText(const units::StationCount& count);
// A failed run's detail: its first error, with the result's kind in front when it is not a
// plain failure ("crashed: killed by signal 9 (SIGKILL, Killed)").
QString failureDetail(const QString& result, const QString& error);
// A running time as H:MM:SS.
QString runningTimeText(qint64 seconds);

TileTexts tileTexts(const TileState& tile);

class StationTiles : public QObject {
    Q_OBJECT
public:
    // One tile per port, named `ports` on screen.
    explicit StationTiles(const QStringList& ports, QObject* parent = nullptr);

    int size() const { return int(tiles_.size()); }
    const TileState& tile(int i) const { return tiles_[i]; }
    TileTexts texts(int i) const { return tileTexts(tiles_[i]); }
    // The count over all ports.
    units::StationCount total() const;
    // "Total: 5 units: 4 ok, 1 failed, yield 80.0%"
    QString totalText() const;
    // Why records are not written; empty while they are.
    QString recordTrouble() const { return recordTrouble_; }
    // Whether a unit is being flashed on port i / on any port.
    bool flashing(int i) const { return tiles_[i].activity == TileActivity::Flashing; }
    bool anyFlashing() const;

    // Takes one record of port i (a line of the station's record).
    void takeRecord(int i, const QByteArray& line);
    // What port i's watch tells about why no unit can come (empty: nothing in the way).
    void setObstacle(int i, const QString& obstacle, bool deviceMissing);
    // Port i has stopped.
    void setStopped(int i);
    void setRecordTrouble(const QString& text);

signals:
    void tileChanged(int i);
    void totalChanged();

private:
    QList<TileState> tiles_;
    QString recordTrouble_;
};

} // namespace flash
