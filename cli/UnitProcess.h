#pragma once
// One unit's run of many: the console runner started again with that unit's port alone, in a
// process group of its own, its records on a pipe of its own and the script text on its
// standard input.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace flash::cli {

struct CliOptions;
class LineRelay;
class LogFile;
class UnitDisplay;

// The child's arguments, built from the parsed options: what the run needs of them (--probe,
// --com, --baud, --show-traffic, --trace), then the unit's own port, the record channel and the
// script.
QStringList childArguments(const CliOptions& options, const QString& port, const QString& logPath,
                           const QString& script);

// Starts `process` as the unit's run on `port`. Its records come on a pipe whose read end (non-
// blocking, the caller's to close) goes to `recordFd`; `scriptText`, when not null, is written
// to its standard input (else that is empty). The child stops when this process dies, and a
// stop signal to this process's group never reaches it: the parent hands each signal on. False,
// with the reason in `error`, when the pipe could not be made; a process that cannot start
// tells by its errorOccurred signal.
bool startUnitProcess(QProcess& process, const CliOptions& options, const QString& port,
                      const QString& script, const QByteArray& scriptText, int& recordFd,
                      QString& error);

// Takes what the unit's process has written on one of its outputs into that output's relay;
// `toTheEnd` (the process has ended) also shows a last line that has no end.
void relayOutput(QProcess& process, bool standardError, LineRelay& relay, bool toTheEnd);
// Shows a line of the unit's output with the unit's prefix. On a terminal its progress lines
// are left out: the unit's live line shows the upload.
void showUnitOutput(UnitDisplay& display, const QByteArray& prefix, bool standardError,
                    const QByteArray& line);

// Writes a unit's record into the log of all units; the first record that cannot be written
// is told on standard error (through the display), once.
void writeUnitRecord(LogFile& log, UnitDisplay& display, const QByteArray& line);

} // namespace flash::cli
