/*
 * Stores a StationChoice in an INI file and reads it back. Both functions must use the same
 * "station/" keys, or a value silently returns as its default.
 */
#include "app/StationChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace flash {

QString stationChoicePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/station.ini");
}

StationChoice loadStationChoice(const QString& path) {
    StationChoice c;
    // A missing file is the normal first start and gives the defaults.
    if (!QFileInfo::exists(path))
        return c;
    const QSettings s(path, QSettings::IniFormat);
    c.script = s.value(QStringLiteral("station/script")).toString();
    c.ports = s.value(QStringLiteral("station/ports")).toStringList();
    c.record = s.value(QStringLiteral("station/record")).toString();
    c.beepOnFailure = s.value(QStringLiteral("station/beepOnFailure"), false).toBool();
    return c;
}

bool saveStationChoice(const QString& path, const StationChoice& choice) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSettings s(path, QSettings::IniFormat);
    s.setValue(QStringLiteral("station/script"), choice.script);
    s.setValue(QStringLiteral("station/ports"), choice.ports);
    s.setValue(QStringLiteral("station/record"), choice.record);
    s.setValue(QStringLiteral("station/beepOnFailure"), choice.beepOnFailure);
    // setValue only changes the settings in memory; sync() writes them now, so that status() can
    // report a failed write to the caller.
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace flash
