#pragma once
// Many units at once: the console runner starts itself once per --port, each child with that
// port alone, so that a failure or a crash of one unit's run never touches another. The parent
// prints every child's lines with the unit's name in front, one progress line per unit on a
// terminal, and a summary table at the end. Each child reports to the parent on a pipe of its
// own with the records of --log; with --log FILE the parent appends them to FILE.

#include "units/UnitResult.h"

#include <QList>
#include <QString>

namespace flash::units {

struct UnitRunOptions;

// The summary table: one row per unit (port, result, exit status, bytes uploaded, seconds, first
// error) and a closing count.
QString summaryTable(const QList<UnitResult>& units);

// 0 when every unit succeeded, 3 when none answered (every child ended with 3), else 1.
int overallStatus(const QList<UnitResult>& units);

// Runs the options' script (or --probe) against every one of options.ports at once; returns the
// exit status.
int runMany(const UnitRunOptions& options);

} // namespace flash::units
