#pragma once
// The console runner's command line.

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
    QString port;            // --port DEVICE
    QString log;             // --log FILE
    std::optional<int> com;  // --com N
    std::optional<int> baud; // --baud RATE
    QString script;          // SCRIPT.sld
    QString error;           // a usage error, empty when the line is good
};

// Parses the arguments (without the program name).
CliOptions parseCliOptions(const QStringList& arguments);

QString usageText();

} // namespace flash::cli
