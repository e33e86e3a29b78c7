#pragma once
// The log of all units (--log FILE of a run of many units or a station): the records of every
// unit's run, appended as they come.

#include "core/LogFile.h"

#include <QByteArray>
#include <QString>

namespace flash::units {

class UnitDisplay;

class UnitLog {
public:
    explicit UnitLog(UnitDisplay& display) : display_(display) {}

    // Opens the log at `path` (nothing to do when it is empty); false, told on standard error,
    // when it cannot be opened.
    bool open(const QString& path);
    // Writes a unit's record; the first record that cannot be written is told on standard error
    // (through the display), once.
    void write(const QByteArray& line);
    bool failed() const { return file_.failed(); }

private:
    UnitDisplay& display_;
    LogFile file_;
};

} // namespace flash::units
