#pragma once
// What one unit's run came to, and the record of it the parent writes when the run left none of
// its own.

#include <QByteArray>
#include <QString>

namespace flash::units {

// What one unit's run came to.
struct UnitResult {
    QString name;   // the --port as given, without /dev/
    QString device; // the device the records name
    QString result; // "ok", "failed", "no unit", "crashed", ...
    int exit = -1;  // the child's exit status (128 + the signal when a signal ended it)
    qint64 bytes = 0;
    double seconds = 0;
    QString error; // the first error, empty after a success
};

// The end of a unit's process that left no result record of its own: killed by `signal` (0:
// it exited with `exitCode`). A signal that stops a run (SIGINT, SIGTERM, SIGHUP), or the
// status a run ends with after one, is "interrupted" while the runner is stopping every unit
// (the unit may have got it before it could catch it); any other signal is a crash. Fills
// result, exit and error.
void describeEndWithoutResult(UnitResult& r, int signal, int exitCode, bool stopping);

// The result record the parent writes for a unit's run that left none of its own, in the form of
// a run's own: `r`'s device, result, exit status, bytes, seconds and error, the `uploads` begun,
// and the `signal` that ended the process (none: 0).
QByteArray resultRecordOfEnd(const UnitResult& r, int uploads, int signal);

} // namespace flash::units
