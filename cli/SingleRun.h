#pragma once
// One run of the script against one unit: the port given (or the window's search), the script,
// its record and its exit status.

namespace flash {
class PortMap;
struct LoaderSettings;
} // namespace flash

namespace flash::cli {

struct CliOptions;

// Runs options.script (or --probe) once; `ports` is the map of the run, which --port changes,
// `settings` the settings file's. Returns the exit status.
int runSingle(const CliOptions& options, PortMap& ports, LoaderSettings settings);

} // namespace flash::cli
