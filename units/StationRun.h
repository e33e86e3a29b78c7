#pragma once
// A production line's station (--station): on every port it waits for a unit, runs the script
// on it, shows and records the verdict, waits until that unit has gone and waits for the next,
// until a stop signal. Each unit's run is the console runner started again with that port
// alone (as a run of many units starts it), so that one unit's run, whatever becomes of it,
// never touches the station or the next unit; the station reads the script once and hands
// every run the same text.

namespace flash {
class PortMap;
struct LoaderSettings;
} // namespace flash

namespace flash::units {

struct UnitRunOptions;

// Runs the station on options.ports (none: the port a single run would use, from `ports` and
// the settings file's `settings`);
// returns the exit status: 0 when no unit failed, else 1; 2 before any unit, for a usage error or
// settings that every unit's run would fail on.
int runStation(const UnitRunOptions& options, const PortMap& ports, const LoaderSettings& settings);

} // namespace flash::units
