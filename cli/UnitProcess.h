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

} // namespace flash::cli
