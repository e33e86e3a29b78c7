/*
 * Accounts for a process that ended without a result record: describeEndWithoutResult() sorts the
 * end into a result, an exit status and an error text, and resultRecordOfEnd() turns the filled
 * result into a log record. The first must run before the second.
 */
#include "units/UnitResult.h"

#include "core/ExitStatus.h"
#include "core/LogFile.h"

#include <QJsonObject>
#include <csignal>
#include <cstring>

namespace flash::units {

void describeEndWithoutResult(UnitResult& r, int signal, int exitCode, bool stopping) {
    const bool stopSignal = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    const bool stopStatus =
        exitCode == 128 + SIGINT || exitCode == 128 + SIGTERM || exitCode == 128 + SIGHUP;
    r.exit = signal > 0 ? 128 + signal : exitCode;
    // A signal, when there is one, decides alone and the exit code is ignored. While stopping,
    // SIGINT or status 130 (128 + 2) is "interrupted", but SIGKILL is still "crashed", with exit
    // 137; without stopping, status 130 is "failed".
    if (stopping && (signal > 0 ? stopSignal : stopStatus)) {
        r.result = QStringLiteral("interrupted");
        r.error = QStringLiteral("Interrupted.");
    } else if (signal > 0) {
        // Null for a number that has no abbreviation, hence the "?" below.
        const char* name = sigabbrev_np(signal);
        r.result = QStringLiteral("crashed");
        r.error = QStringLiteral("killed by signal %1 (SIG%2, %3)")
                      .arg(signal)
                      .arg(QString::fromLatin1(name ? name : "?"),
                           QString::fromLocal8Bit(::strsignal(signal)));
    } else {
        r.result = exitCode == kUsage ? QStringLiteral("usage error") : QStringLiteral("failed");
        r.error = QStringLiteral("ended with status %1 without a result").arg(exitCode);
    }
}

QByteArray resultRecordOfEnd(const UnitResult& r, int uploads, int signal) {
    QJsonObject fields{{QStringLiteral("result"), r.result},   {QStringLiteral("exit"), r.exit},
                       {QStringLiteral("uploads"), uploads},   {QStringLiteral("bytes"), r.bytes},
                       {QStringLiteral("seconds"), r.seconds}, {QStringLiteral("error"), r.error}};
    if (signal > 0)
        fields.insert(QStringLiteral("signal"), signal);
    return LogFile::recordLine(r.device, QStringLiteral("result"), fields);
}

} // namespace flash::units
