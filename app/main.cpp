// flash-loader: the Flash Loader window. It takes no arguments and always ends with status 0.

#include "app/MainUnit.h"
#include "app/Progress.h"
#include "app/SplashUnit.h"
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
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

} // namespace

int main(int argc, char* argv[]) {
    LoaderApplication app(argc, argv);
    installFontSubstitutions();
    QApplication::setApplicationName(QStringLiteral("Flash Loader"));
    QApplication::setWindowIcon(loaderIcon());

    flash::Clock clock;
    // COMn is the device FLASHLOADER_COMn names, else /dev/ttyS<n-1>: decided once, here.
    const flash::PortMap ports = flash::PortMap::fromEnvironment();
    TFlashFileLoaderForm FlashFileLoaderForm(clock, ports);
    TProgressForm ProgressForm;
    FlashFileLoaderForm.setProgressForm(&ProgressForm);
    TSplashForm SplashForm(&FlashFileLoaderForm, &ProgressForm,
                           QString::fromLatin1(flash::kSettingsFileName), &clock);
    FlashFileLoaderForm.setSplashForm(&SplashForm);

    FlashFileLoaderForm.show();
    app.exec();
    return 0;
}
