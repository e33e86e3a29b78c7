/*
 * Appends records to one log file and reports the first write that fails through tell_, either the
 * caller's function or one that prints by way of the display. Without an open file, write() does
 * nothing.
 */
#include "units/UnitLog.h"

#include "core/ConsoleText.h"
#include "units/UnitDisplay.h"

namespace flash::units {

// The display is held by reference and must outlive the log.
UnitLog::UnitLog(UnitDisplay& display)
    : tell_([&display](const QString& message) {
          display.print(stderr,
                        escapeText(QStringLiteral("flash-loader-cli: ") + message).toLocal8Bit());
      }) {}

bool UnitLog::open(const QString& path) {
    if (tryOpen(path))
        return true;
    printLine(
        stderr,
        QStringLiteral("flash-loader-cli: cannot open the log %1: %2").arg(path, file_.error()));
    return false;
}

bool UnitLog::tryOpen(const QString& path) {
    return path.isEmpty() || file_.open(path);
}

void UnitLog::write(const QByteArray& line) {
    if (!file_.isOpen())
        return;
    // Read before the write, which may itself set the failure; otherwise the first failure would
    // look like one already told.
    const bool toldBefore = file_.failed();
    if (file_.writeLine(line) || toldBefore)
        return;
    tell_(QStringLiteral("cannot write to the log %1: %2").arg(file_.path(), file_.error()));
}

} // namespace flash::units
