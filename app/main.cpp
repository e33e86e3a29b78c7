// flash-loader: the Flash Loader window. It takes no arguments and always ends with status 0.

#include "app/AppLook.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "app/SplashWindow.h"
#include "core/Clock.h"
#include "core/PortMap.h"
#include "core/Settings.h"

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
    MainWindow mainWindow(clock, ports, settings);
    ProgressWindow progressWindow;
    mainWindow.setProgressWindow(&progressWindow);
    SplashWindow splashWindow(&mainWindow, &progressWindow, settings.branding, &clock);
    mainWindow.setSplashWindow(&splashWindow);

    mainWindow.show();
    app.exec();
    return 0;
}
