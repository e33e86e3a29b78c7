#pragma once
// What a station is started with (the script, the ports, the record file, the audible signal),
// and where the window remembers it for the next start: a small file of the user's own in the
// usual configuration folder. The settings file "LoaderDefault.ini" is never written.

#include <QString>
#include <QStringList>

namespace flash {

struct StationChoice {
    QString script;
    QStringList ports; // as given (a device, a /dev/serial/by-id name, a bare name)
    QString record;    // the record file; empty: none
    bool beepOnFailure = false;

    bool operator==(const StationChoice&) const = default;
};

// The user's file for it: "station.ini" in the application's configuration folder.
QString stationChoicePath();
// The choice kept in `path`; an empty choice when there is none.
StationChoice loadStationChoice(const QString& path);
// Keeps `choice` in `path` (its folder is made); false when it cannot be written.
bool saveStationChoice(const QString& path, const StationChoice& choice);

} // namespace flash
