#include "cli/StationTally.h"

namespace flash::cli {

QString StationCount::text() const {
    return QStringLiteral("%1 %2: %3 ok, %4 failed")
        .arg(units)
        .arg(units == 1 ? QStringLiteral("unit") : QStringLiteral("units"))
        .arg(ok)
        .arg(failed);
}

QByteArray withUnitNumber(const QByteArray& record, int unit) {
    static const QByteArray eventKey = ",\"event\":\"";
    const qsizetype key = record.indexOf(eventKey);
    if (key < 0)
        return record;
    // An event's name is a plain word: its closing quote is the next one.
    const qsizetype close = record.indexOf('"', key + eventKey.size());
    if (close < 0)
        return record;
    QByteArray line = record;
    line.insert(close + 1, ",\"unit\":" + QByteArray::number(unit));
    return line;
}

} // namespace flash::cli
