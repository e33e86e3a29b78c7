#pragma once
// The console runner's command line.

#include "units/UnitRunOptions.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace flash::cli {

struct CliOptions {
    bool help = false;
    bool version = false;
    bool probe = false;
    bool listPorts = false;
    bool showTraffic = false;
    bool trace = false;
    bool station = false;    // --station: unit after unit on every port until stopped
    QString port;            // --port DEVICE (the first one given)
    QStringList ports;       // every --port, in the order given (several: one child per unit)
    QString log;             // --log FILE
    std::optional<int> com;  // --com N
    std::optional<int> baud; // --baud RATE
    QString script;          // SCRIPT.sld
    QString error;           // a usage error, empty when the line is good

    // --check [--werror] SCRIPT.sld...: the scripts are checked, not run; with --werror
    // warnings count as errors.
    bool check = false;
    bool werror = false;
    QStringList checkScripts;
};

// Parses the arguments (without the program name).
CliOptions parseCliOptions(const QStringList& arguments);

QString usageText();

// What a run of many units or a station is given: the ports, the log, the script, and what every
// unit's run is given besides its port and log (--probe, --com, --baud, --show-traffic, --trace).
units::UnitRunOptions unitRunOptions(const CliOptions& options);

} // namespace flash::cli
