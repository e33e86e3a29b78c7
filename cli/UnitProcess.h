#pragma once
// One unit's run of many: the console runner started again with that unit's port alone, in a
// process group of its own, its records on a pipe of its own and the script text on its
// standard input. And what the run of many and the station both do before and around it.

#include "cli/UnitTally.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QProcess;
class QSocketNotifier;

namespace flash::cli {

struct CliOptions;
class LineRelay;
class LogFile;
class UnitDisplay;

// A unit's name in its lines and the summary: the port as given, without /dev/.
QString unitName(const QString& port);

// False, told on standard error as a usage error, when two of the ports given name one device:
// two runs would fight over one unit.
bool portsDistinct(const QStringList& ports);

// Opens the log of all units at `path` (nothing to do when it is empty); false, told on standard
// error, when it cannot be opened.
bool openUnitLog(LogFile& log, const QString& path);

// Reads the script once for all units, whatever it is (a file, a pipe, /dev/stdin, a FIFO), into
// `text`: every unit's run gets the same bytes. Nothing when it was read; else the exit status,
// told on standard error: a stop signal on `stopFd` ended the wait (`stopNoted()` is that
// signal once its handler has run), or the script cannot be read.
std::optional<int> readScriptOnce(const QString& script, int stopFd,
                                  const std::function<int()>& stopNoted, QByteArray& text);

// A unit's run as the parent holds it: the process, the pipe of its records and the watch on
// that pipe, its two outputs as lines to show, and what its records have told.
struct UnitChild {
    UnitChild();
    ~UnitChild();

    // Watches the records' read end `fd` (the child's from now on); `ready` runs when records
    // have come.
    void watchRecords(int fd, QObject* context, const std::function<void()>& ready);
    // The records that have come, each taken into the tally; with `toTheEnd` (the process has
    // ended) all that are left. The watch ends with the pipe.
    QList<QByteArray> takeRecords(bool toTheEnd);
    // Takes what the process has written on one of its outputs into that output's relay.
    void relayFrom(bool standardError, bool toTheEnd);

    std::unique_ptr<QProcess> process;
    std::unique_ptr<RecordPipe> records;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<LineRelay> out; // standard output and error, as lines to show
    std::unique_ptr<LineRelay> err;
    UnitTally tally;
};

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
// tells by its errorOccurred signal. `heldPort`, when not -1, is the port's open and locked
// descriptor, which the child takes on (link/HeldPort.h).
bool startUnitProcess(QProcess& process, const CliOptions& options, const QString& port,
                      const QString& script, const QByteArray& scriptText, int& recordFd,
                      QString& error, int heldPort = -1);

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
