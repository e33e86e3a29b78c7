#pragma once
// How the station view is started: from the window's "Station..." menu item, or by
// `flash-loader --station [--port DEVICE]... [SCRIPT]`, which starts at once when the script and
// the ports are given. Otherwise the setup dialog comes first, filled with the given and the
// remembered choice; the choice that starts is remembered for the next start.

#include "app/StationChoice.h"

#include <QStringList>
#include <optional>

class QWidget;

namespace flash {

class PortMap;
class StationView;
struct LoaderSettings;

// What `flash-loader` was started with, when it was --station: the script and ports given.
struct StationArguments {
    QString script;
    QStringList ports;
};
// --station [--port DEVICE]... [SCRIPT] among `arguments` (the program's name first); nothing
// when --station is not there.
std::optional<StationArguments> stationArguments(const QStringList& arguments);

// Opens a station window: at once with `given` filled in over the remembered choice (kept in
// `choicePath`) when it names a script and ports and `atOnce`, else after the setup dialog. The
// window deletes itself when it closes. Null when the operator cancelled the setup.
StationView* openStation(const StationArguments& given, bool atOnce, const QString& choicePath,
                         const LoaderSettings& settings, const PortMap& ports,
                         QWidget* owner = nullptr);

} // namespace flash
