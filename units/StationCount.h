#pragma once
// What a station counts: the units it ran the script on and their verdicts, and how the
// station's lines and records tell them.

#include <QByteArray>
#include <QString>

namespace flash::units {

struct StationCount {
    int units = 0;
    int ok = 0;
    int failed = 0;

    void add(bool unitOk) {
        ++units;
        (unitOk ? ok : failed) += 1;
    }
    StationCount& operator+=(const StationCount& other) {
        units += other.units;
        ok += other.ok;
        failed += other.failed;
        return *this;
    }
    // "3 units: 2 ok, 1 failed" ("1 unit: ..." for one).
    QString text() const;
};

// A unit's verdict from its run's result and first error: "ok"; "failed: ERROR"; another
// result in brackets, "failed (interrupted): Interrupted.", "failed (no unit): ...".
QString verdictText(const QString& result, const QString& error);

// A record line of a unit's run with the unit's number added after its event
// ({"time":...,"port":...,"event":"start","unit":3,...}); a line that is not a record is
// returned as it is.
QByteArray withUnitNumber(const QByteArray& record, int unit);

} // namespace flash::units
