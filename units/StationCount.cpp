/*
 * Turns counts and verdicts into display text and splices a unit's number into a record's bytes
 * without parsing the JSON.
 */
#include "units/StationCount.h"

namespace flash::units {

QString StationCount::text() const {
    return QStringLiteral("%1 %2: %3 ok, %4 failed")
        .arg(units)
        .arg(units == 1 ? QStringLiteral("unit") : QStringLiteral("units"))
        .arg(ok)
        .arg(failed);
}

QString verdictText(const QString& result, const QString& error) {
    if (result == QLatin1String("ok"))
        return result;
    QString text = QStringLiteral("failed");
    if (result != QLatin1String("failed"))
        text += QStringLiteral(" (%1)").arg(result);
    // With an empty error the text ends at the verdict, which lets the station's live line put the
    // reason later.
    if (!error.isEmpty())
        text += QStringLiteral(": ") + error;
    return text;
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
    // The insertion point is just past the name's closing quote, so the field fits before either a
    // comma or the closing brace.
    line.insert(close + 1, ",\"unit\":" + QByteArray::number(unit));
    return line;
}

} // namespace flash::units
