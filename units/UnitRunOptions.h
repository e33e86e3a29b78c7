#pragma once
// What a run of many units and a station are given, and what both do with it before any unit's
// run starts: the units' names, ports that are not given twice, and the script read once.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace flash::units {

struct UnitRunOptions {
    QStringList ports;        // every --port, in the order given
    QString log;              // the log of all units (--log), empty: none
    QString script;           // empty: none (--probe)
    std::optional<int> com;   // --com
    std::optional<int> baud;  // --baud
    QStringList runArguments; // what every unit's run is given besides its port and log
};

// A unit's name in its lines and the summary: the port as given, without /dev/.
QString unitName(const QString& port);

// False, told on standard error as a usage error, when two of the ports given name one device:
// two runs would fight over one unit.
bool portsDistinct(const QStringList& ports);

// Reads the script once for all units, whatever it is (a file, a pipe, /dev/stdin, a FIFO), into
// `text`: every unit's run gets the same bytes. Nothing when it was read; else the exit status,
// told on standard error: a stop signal on `stopFd` ended the wait (`stopNoted()` is that
// signal once its handler has run), or the script cannot be read.
std::optional<int> readScriptOnce(const QString& script, int stopFd,
                                  const std::function<int()>& stopNoted, QByteArray& text);

} // namespace flash::units
