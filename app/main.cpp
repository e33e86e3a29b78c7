// flash-loader: the Flash Loader window; with --station [--port DEVICE]... [SCRIPT] the station
// view alone. It always ends with status 0.

#include "app/AppLook.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/SplashWindow.h"
#include "app/StationLaunch.h"
#include "app/StationView.h"
#include "core/Clock.h"
#include "core/PortMap.h"
#include "core/Settings.h"
#include "core/StopSignals.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace {

// An error that escapes an event handler is shown to the operator, and the loop goes on.
class LoaderApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            showError(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showError(QStringLiteral("Unknown error."));
        }
        return false;
    }

private:
    static void showError(const QString& text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Flash Loader"), text,
                        QMessageBox::Ok);
        box.setFont(flash::windowFont());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

} // namespace

int main(int argc, char* argv[]) {
    using namespace flash;
    LoaderApplication app(argc, argv);
    installFontSubstitutions();
    QApplication::setApplicationName(QStringLiteral("Flash Loader"));
    QApplication::setWindowIcon(loaderIcon());

    Clock clock;
    // COMn is the device FLASHLOADER_COMn names, else /dev/ttyS<n-1>: decided once, here.
    const PortMap ports = PortMap::fromEnvironment();
    // The settings file ("LoaderDefault.ini" in the working directory): read once, here; the
    // window applies it at start-up.
    const LoaderSettings settings = readLoaderSettingsFile();
    // The station view alone: no unit is searched for, no port is held by the window.
    if (const auto station = stationArguments(QApplication::arguments())) {
        StationView* view = openStation(*station, true, stationChoicePath(), settings, ports);
        if (!view)
            return 0;
        // Ctrl-C, SIGTERM or SIGHUP stop the station as they stop the console station.
        const auto stopSignals =
            catchStopSignals(view, [view](int sig) { view->stopAndClose(sig); });
        app.exec();
        return 0;
    }
    MainWindow mainWindow(clock, ports, settings);
    ProgressWindow progressWindow;
    mainWindow.setProgressWindow(&progressWindow);
    SplashWindow splashWindow(&mainWindow, &progressWindow, settings.branding, &clock);
    mainWindow.setSplashWindow(&splashWindow);

    QObject::connect(&mainWindow, &MainWindow::stationRequested, &mainWindow, [&] {
        StationView* view =
            openStation({}, false, stationChoicePath(), settings, ports, &mainWindow);
        if (!view)
            return;
        // The window lets its own port go, as "None" in its COM menu does: the station may well
        // use that port.
        mainWindow.choosePort(0);
        mainWindow.stationAction()->setEnabled(false);
        QObject::connect(view, &QObject::destroyed, &mainWindow,
                         [&mainWindow] { mainWindow.stationAction()->setEnabled(true); });
    });
    mainWindow.show();
    app.exec();
    return 0;
}
