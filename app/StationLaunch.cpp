/*
 * Turns the command line and the remembered choice into a running station window. stationArguments
 * picks out what was given, and openStation lays it over the stored choice, then alternates
 * between the setup dialog and an attempt to start until one succeeds or the operator cancels.
 */
#include "app/StationLaunch.h"

#include "app/AppLook.h"
#include "app/StationSetupDialog.h"
#include "app/StationView.h"
#include "app/WindowDialogs.h"
#include "cli/PortList.h"
#include "core/Settings.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace flash {

std::optional<StationArguments> stationArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("station"), QStringLiteral("The station view.")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("A port of the station."),
                      QStringLiteral("DEVICE")});
    parser.addPositionalArgument(QStringLiteral("script"), QStringLiteral("The script."));
    // parse() reports an unknown option by returning false instead of ending the program, so such
    // a command line gives nothing even with --station in it.
    if (!parser.parse(arguments) || !parser.isSet(QStringLiteral("station")))
        return std::nullopt;
    StationArguments a;
    a.ports = parser.values(QStringLiteral("port"));
    if (!parser.positionalArguments().isEmpty())
        a.script = parser.positionalArguments().constFirst();
    return a;
}

StationView* openStation(const StationArguments& given, bool atOnce, const QString& choicePath,
                         const LoaderSettings& settings, const PortMap& ports, QWidget* owner) {
    StationChoice choice = loadStationChoice(choicePath);
    if (!given.script.isEmpty())
        choice.script = given.script;
    if (!given.ports.isEmpty())
        choice.ports = given.ports;
    // Only a script and ports given by the caller skip the dialog; remembered ones merely fill it
    // in.
    bool setupFirst = !atOnce || given.script.isEmpty() || given.ports.isEmpty();
    for (;;) {
        if (setupFirst) {
            StationSetupDialog dialog(choice, cli::systemSerialDevices(),
                                      cli::currentComMapping(ports, settings), owner);
            if (dialog.exec() != QDialog::Accepted)
                return nullptr;
            choice = dialog.choice();
        }
        auto* view = new StationView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            view->resize(screen->availableSize());
        QString error;
        // Kept with its files' full paths: the next start may be elsewhere.
        if (!choice.script.isEmpty())
            choice.script = QFileInfo(choice.script).absoluteFilePath();
        if (!choice.record.isEmpty())
            choice.record = QFileInfo(choice.record).absoluteFilePath();
        if (view->start(choice, settings, stationRunnerProgram(), error)) {
            // Reached only after a successful start, so a choice that fails never replaces the
            // remembered one.
            saveStationChoice(choicePath, choice);
            view->show();
            return view;
        }
        // This view was never shown or closed, so WA_DeleteOnClose does not apply and it is
        // deleted by hand.
        delete view;
        showMessageBox(owner, error);
        // Without this, a choice that was given complete would be tried again unchanged for ever;
        // now the dialog opens with the failed choice to correct.
        setupFirst = true;
    }
}

} // namespace flash
