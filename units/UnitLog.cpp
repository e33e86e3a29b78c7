#include "units/UnitLog.h"

#include "core/ConsoleText.h"
#include "units/UnitDisplay.h"

namespace flash::units {

bool UnitLog::open(const QString& path) {
    if (path.isEmpty() || file_.open(path))
        return true;
    printLine(
        stderr,
        QStringLiteral("flash-loader-cli: cannot open the log %1: %2").arg(path, file_.error()));
    return false;
}

void UnitLog::write(const QByteArray& line) {
    if (!file_.isOpen())
        return;
    const bool toldBefore = file_.failed();
    if (file_.writeLine(line) || toldBefore)
        return;
    display_.print(stderr,
                   escapeText(QStringLiteral("flash-loader-cli: cannot write to the log %1: %2")
                                  .arg(file_.path(), file_.error()))
                       .toLocal8Bit());
}

} // namespace flash::units
