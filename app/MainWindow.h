#pragma once
// The main window: the operator's buttons, the port panel with its status lights, the terminal
// pane, the status line and the menus. It owns the engine and shows the engine's output through
// the view interface; each slot hands its work to an engine verb.

#include "app/AppLook.h"
#include "app/MainControls.h"
#include "app/MainMenu.h"
#include "app/TerminalFontDialog.h"
#include "core/LoaderView.h"
#include "core/Settings.h"
#include "engine/Engine.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>

namespace flash {

class Clock;
class PortMap;
class ProgressWindow;
class SplashWindow;

class MainWindow : public QMainWindow, public LoaderView {
    Q_OBJECT
public:
    // The window's client area (below the menu bar) at start and with the terminal pane shown
    // or out of sight.
    static constexpr int kClientWidth = 527;
    static constexpr int kClientHeight = 416;
    static constexpr int kTerminalShownHeight = 420;
    static constexpr int kTerminalHiddenHeight = 139;

    // The port map decides which device each port number opens; `settings` is the settings
    // file's record, applied at start-up (both made once in main()).
    MainWindow(Clock& clock, const PortMap& ports, const LoaderSettings& settings = {},
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // The progress window and the splash window are made after the main window; main() hands
    // them over. Either may be null.
    void setProgressWindow(ProgressWindow* window) { progressWindow_ = window; }
    void setSplashWindow(SplashWindow* splash) { splashWindow_ = splash; }

    // The text of the status line.
    QString statusText() const;

    // Replaceable dialogs (tests put their own answers in):
    // the script-open dialog: the chosen file's full path, or an empty text for cancel;
    std::function<QString()> pickScriptFile;
    // the font dialog: the chosen font and text colour, or nothing for cancel;
    std::function<std::optional<TerminalLook>(const TerminalLook& current)> chooseFont;
    // the message box with OK; unset shows a modal box.
    std::function<void(const QString&)> messageBox;
    // What ends the process once the window has done its part (hiding outside AUTOMATIC mode).
    std::function<void(int)> endProcess;

    // The loader view.
    void setStatusText(const QString& text) override;
    void showMessage(const QString& text, MessageKind kind) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    // The port panel shows the port in use and its rate.
    void portChanged(const PortFacts& port) override;
    void lightsChanged(const LightFacts& lights) override;
    // While the engine talks to the unit the port and rate items are disabled (a choice that
    // comes anyway is held by the engine).
    void operationChanged(bool running) override;
    // The wait cursor while the operator waits.
    void busyChanged(bool busy) override;
    // The script and upload buttons.
    void scriptReadyChanged(bool ready) override;
    // The terminal pane takes the keyboard again.
    void pickedScriptEnded() override;
    // The progress window; the "RS232 Config" menu is out of sight while it shows.
    void progressShown(const ProgressFacts& progress) override;
    void progressStepped(const ProgressFacts& progress) override;
    void progressHidden() override;

    // Applies the settings file's record (given at construction) to the engine and the
    // terminal pane, as the start-up sequence does.
    void applySettings();
    // The settings file asked for AUTOMATIC mode (the configured script runs, then the program
    // ends).
    bool automaticMode() const { return automaticMode_; }
    // The terminal positions (shown, background colour, text colour) of a settings record.
    void applyTerminalSettings(const LoaderSettings& settings);

    // A key typed into the terminal pane goes to the unit (Backspace as BS, space, BS), unless
    // an upload holds the line: then the pane beeps and nothing is sent.
    void sendTypedKey(char key);
    // Whether the window may close now (not while an upload holds the line).
    bool canClose();

public slots:
    // The start-up sequence; runs once.
    void startUp();
    void endAutomaticRun();
    void pickScript();
    void uploadFile();

    // Port 0 is "None".
    void choosePort(int port);
    void searchAllPorts();
    void chooseBaud(int rate);

    void toggleTerminal();
    void chooseBackground(TerminalColour colour);
    void chooseTextColour(TerminalColour colour);
    void chooseTerminalFont();

    // The "Station..." menu item (main() opens the station view).
    QAction* stationAction() const { return menu_.stationAction; }

signals:
    void stationRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The engine is the window's child "Engine"; the timer "automaticEndTimer" ends AUTOMATIC
    // mode's run; the controls and menus are found by their object names.
    Engine engine_;
    QTimer automaticEndTimer_;
    MainControls controls_;
    MainMenu menu_;

    void connectControls();
    void connectMenu();
    void setClientHeight(int height);
    void focusTerminal();
    void runAutomatic();

    ProgressWindow* progressWindow_ = nullptr;
    SplashWindow* splashWindow_ = nullptr;
    bool startUpQueued_ = false;
    bool startedUp_ = false;
    bool automaticMode_ = false;
    bool busy_ = false;
    // The window has agreed to close: a script winding down shows nothing more.
    bool closing_ = false;
    LoaderSettings settings_;
};

} // namespace flash
