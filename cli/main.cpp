// flash-loader-cli: runs a script against the unit from a shell, CI or a production line, with
// the same engine as the window.

#include "app/Engine.h"
#include "app/Settings.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/PortList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

using namespace flash;

namespace {

enum ExitStatus { kOk = 0, kFailed = 1, kUsage = 2, kNotFound = 3 };

void printErr(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

// The configured port first, then COM1 and COM2 (a port is probed once).
bool findUnit(Engine& engine) {
    const int configured = engine.st.ini_com_port;
    if (configured != 0 && engine.discovery.check_com(configured))
        return true;
    for (int n : {1, 2}) {
        if (n != configured && engine.discovery.check_com(n))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flash-loader-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));

    const cli::CliOptions options = cli::parseCliOptions(app.arguments().mid(1));
    if (!options.error.isEmpty()) {
        printErr(QStringLiteral("flash-loader-cli: %1\nTry 'flash-loader-cli --help'.")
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
    if (options.listPorts) {
        const QStringList lines =
            cli::formatPortList(cli::systemSerialDevices(), cli::currentComMapping());
        std::fputs((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit().constData(),
                   stdout);
        return kOk;
    }

    Clock clock;
    // Tests and demos may run the loader's pauses and time-outs faster (0.001 to 1).
    bool scaleOk = false;
    const double scale = qEnvironmentVariable("FLASHLOADER_CLOCK_SCALE").toDouble(&scaleOk);
    if (scaleOk && scale >= 0.001 && scale <= 1.0)
        clock.setScale(scale);
    cli::ConsoleView view;
    Engine engine(view, clock);

    // The settings file gives the port, framing, prompts and commands; AUTOMATIC mode, the
    // terminal and the branding belong to the window.
    LoaderSettings settings = readLoaderSettingsFile();
    settings.automatic_mode = false;
    settings.auto_script_path.reset();
    engine.applySettings(settings);

    if (options.com)
        engine.st.ini_com_port = *options.com;
    if (!options.port.isEmpty()) {
        if (engine.st.ini_com_port == 0)
            engine.st.ini_com_port = 1;
        qputenv(QStringLiteral("FLASHLOADER_COM%1").arg(engine.st.ini_com_port).toLatin1(),
                QFile::encodeName(options.port));
    }
    if (options.baud)
        engine.ApdComPort1.setBaud(*options.baud);

    if (!findUnit(engine)) {
        printErr(QStringLiteral("flash-loader-cli: no unit answered on %1COM1 or COM2.")
                     .arg(engine.st.ini_com_port > 2
                              ? QStringLiteral("COM%1, ").arg(engine.st.ini_com_port)
                              : QString()));
        return kNotFound;
    }
    engine.ApdSLController1.setMonitoring(true);
    if (options.probe) {
        view.note(QStringLiteral("Unit found on COM%1 (%2) at %3 baud")
                      .arg(engine.ApdComPort1.ComNumber())
                      .arg(engine.ApdComPort1.deviceName())
                      .arg(engine.ApdComPort1.Baud()));
        return kOk;
    }

    if (options.showTraffic) {
        QObject::connect(&engine.ApdComPort1, &ComPort::triggerAvail, &engine,
                         [&view](const QByteArray& bytes) { view.showTraffic(bytes); });
    }

    // As after a pick in the window: relative file names in the script resolve against the
    // script's own folder.
    const QFileInfo script(options.script);
    const QString path = script.absoluteFilePath();
    if (script.exists())
        QDir::setCurrent(script.absolutePath());
    const int errorsBefore = engine.errorMessagesShown();
    engine.reader.runPickedScript(path);
    const bool passed =
        engine.reader.lastRunCompleted() && engine.errorMessagesShown() == errorsBefore;
    engine.ApdComPort1.close();
    return passed ? kOk : kFailed;
}
