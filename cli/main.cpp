// flash-loader-cli: runs a script against the unit from a shell, CI or a production line, with
// the same engine as the window.

#include "cli/CheckRun.h"
#include "cli/CliOptions.h"
#include "cli/PortList.h"
#include "cli/SingleRun.h"
#include "core/ConsoleText.h"
#include "core/ExitStatus.h"
#include "core/PortMap.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "units/MultiRun.h"
#include "units/StationRun.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

using namespace flash;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flash-loader-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));

    const cli::CliOptions options = cli::parseCliOptions(app.arguments().mid(1));
    if (!options.error.isEmpty()) {
        printLine(stderr, QStringLiteral("flash-loader-cli: %1\nTry 'flash-loader-cli --help'.")
                              .arg(options.error));
        return kUsage;
    }
    if (options.help) {
        std::fputs(cli::usageText().toLocal8Bit().constData(), stdout);
        return kOk;
    }
    if (options.version) {
        std::printf("Flash Loader %s\n", kVersionText);
        return kOk;
    }
    if (options.check)
        return cli::runCheck(options.checkScripts, options.werror);
    // COMn is the device FLASHLOADER_COMn names, else /dev/ttyS<n-1>; --port changes one of
    // them below. Decided here, once.
    PortMap ports = PortMap::fromEnvironment();
    // The settings file ("LoaderDefault.ini" in the working directory): read once, here.
    const LoaderSettings settings = readLoaderSettingsFile();
    if (options.listPorts) {
        const QStringList lines = cli::formatPortList(cli::systemSerialDevices(),
                                                      cli::currentComMapping(ports, settings));
        std::fputs((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit().constData(),
                   stdout);
        return kOk;
    }

    // A closed standard output or terminal (`| head`) never cuts a run: what cannot be shown
    // is dropped, the run goes on to its end and its record.
    ::signal(SIGPIPE, SIG_IGN);

    // A station: unit after unit on every port, each unit's run a child process.
    if (options.station)
        return units::runStation(cli::unitRunOptions(options), ports, settings);

    // Several units: one child process per --port.
    if (options.ports.size() > 1)
        return units::runMany(cli::unitRunOptions(options));

    return cli::runSingle(options, ports, settings);
}
