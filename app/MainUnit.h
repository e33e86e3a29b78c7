#pragma once
// The main window: the operator's buttons, the port panel with its status lights, the terminal
// pane, the status line and the menus. It owns the engine, shows the engine's output through
// the view interface, and keeps the loader's handler names as its slots; each handler hands its
// work to the engine.

#include "app/TerminalFontDialog.h"
#include "core/View.h"
#include "engine/Engine.h"

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class TProgressForm;
class TSplashForm;

namespace flash {
class AdTerminal;
class Clock;
class PortMap;
struct LoaderSettings;
} // namespace flash

// The faces the windows are designed with ("Courier New", "MS Sans Serif", "Arial", "Comic Sans
// MS") drawn with free faces of the same widths (Liberation Mono and Sans, Comic Neue). Call
// once before the first window is made.
void installFontSubstitutions();

// The program's icon, from its artwork.
QIcon loaderIcon();

// A group box drawn as the port panel wants it: the frame line at the middle of the title's
// height, the title breaking it at the top left, so that controls from just below the title
// down to the bottom edge lie inside the frame.
class PanelGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

    // Where the frame line runs, in the box's coordinates.
    QRect frameLineRect() const;
    // Where the title is drawn.
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small round lamp of the port panel.
class StatusLight : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ lit WRITE setLit)
public:
    explicit StatusLight(QWidget* parent = nullptr);

    bool lit() const { return lit_; }
    void setLit(bool lit);

    QColor litColor = QColor(255, 0, 0);
    QColor notLitColor = QColor(0, 128, 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool lit_ = false;
};

class TFlashFileLoaderForm : public QMainWindow, public flash::LoaderView {
    Q_OBJECT
public:
    // The window's client area (below the menu bar) at start and with the terminal pane shown
    // or out of sight.
    static constexpr int kClientWidth = 527;
    static constexpr int kClientHeight = 416;
    static constexpr int kTerminalShownHeight = 420;
    static constexpr int kTerminalHiddenHeight = 139;

    // The port map decides which device each port number opens (built once in main()).
    TFlashFileLoaderForm(flash::Clock& clock, const flash::PortMap& ports,
                         QWidget* parent = nullptr);
    ~TFlashFileLoaderForm() override;

    // The progress window and the splash window are made after the main window; main() hands
    // them over. Either may be null.
    void setProgressForm(TProgressForm* form) { progressForm_ = form; }
    void setSplashForm(TSplashForm* splash) { splashForm_ = splash; }

    flash::Engine engine;

    // Components, in the order of the window's design.
    QPushButton* UploadButton = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* CODE_NUMLabel = nullptr;
    QPushButton* PickButton = nullptr;
    PanelGroupBox* RS232GroupBox = nullptr;
    StatusLight* ApdStatusLight1 = nullptr;
    QLabel* Label2 = nullptr;
    StatusLight* ApdStatusLight2 = nullptr;
    StatusLight* ApdStatusLight3 = nullptr;
    StatusLight* ApdStatusLight4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QTimer JustUploadTimer;
    QMenu* ConfigMenu = nullptr;
    QAction* ExitMenu = nullptr;
    flash::AdTerminal* AdTerminal1 = nullptr;
    QStatusBar* InfoStatusBar = nullptr;
    QMenu* COMPortMenu = nullptr;
    QAction* COM1Menu = nullptr;
    QAction* COM2Menu = nullptr;
    QMenu* Baud1 = nullptr;
    QAction* N384001 = nullptr;
    QAction* N576001 = nullptr;
    QAction* NoneMenu = nullptr;
    QAction* N192001 = nullptr;
    QAction* N96001 = nullptr;
    QLabel* ComNumberLabel = nullptr;
    QLabel* ComBaudLabel = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QAction* N1 = nullptr;
    QAction* SearchAllMenu = nullptr;
    QAction* N24001 = nullptr;
    QAction* N12001 = nullptr;
    QMenu* Terminal1 = nullptr;
    QAction* VisibleMenu = nullptr;
    QMenu* BackgroundColor1 = nullptr;
    QMenu* ForegroundColor1 = nullptr;
    QAction* BackBlackMenu = nullptr;
    QAction* BackRedMenu = nullptr;
    QAction* BackGreenMenu = nullptr;
    QAction* BackBlueMenu = nullptr;
    QAction* TextBlackMenu = nullptr;
    QAction* TextRedMenu = nullptr;
    QAction* TextGreenMenu = nullptr;
    QAction* TextBlueMenu = nullptr;
    QAction* TextWhiteMenu = nullptr;
    QAction* BackWhiteMenu = nullptr;
    QAction* N2 = nullptr;
    QAction* BackDefaultMenu = nullptr;
    QAction* N3 = nullptr;
    QAction* TextDefaultMenu = nullptr;
    QAction* TerminalFonts1 = nullptr;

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

    // The settings file that read_loader_ini reads.
    QString settingsPath;

    // The loader view.
    void setStatusText(const QString& text) override;
    void showMessage(const QString& text) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    void setComNumberLabel(const QString& text) override;
    void setComBaudLabel(const QString& text) override;
    void setScriptButtonsEnabled(bool enabled) override;
    void setConfigMenuVisible(bool visible) override;
    void setBusyCursor(bool busy) override;
    void progressShown(const flash::ProgressModel& progress) override;
    void progressStepped(const flash::ProgressModel& progress) override;
    void progressHidden() override;
    void focusTerminal() override;

    void enable_btns() { setScriptButtonsEnabled(true); }
    void disable_btns() { setScriptButtonsEnabled(false); }
    // Reads the settings file, applies it to the engine and applies the terminal positions.
    void read_loader_ini();
    // The terminal positions (shown, background colour, text colour) of a settings record.
    void applyTerminalSettings(const flash::LoaderSettings& settings);

    // A key typed into the terminal pane goes to the unit (Backspace as BS, space, BS), unless
    // an upload holds the line: then the pane beeps and nothing is sent.
    void AdTerminal1KeyPress(char key);
    void FormCloseQuery(bool& CanClose);

public slots:
    // The start-up sequence; runs once.
    void FormShow();
    void ExitMenuClick();
    void JustUploadTimerTimer();
    void PickButtonClick();
    void UploadButtonClick();

    void NoneMenuClick();
    void COM1MenuClick();
    void COM2MenuClick();
    void SearchAllMenuClick();
    void N12001Click();
    void N24001Click();
    void N96001Click();
    void N192001Click();
    void N384001Click();
    void N576001Click();

    void VisibleMenuClick();
    void BackBlackMenuClick();
    void BackRedMenuClick();
    void BackGreenMenuClick();
    void BackBlueMenuClick();
    void BackWhiteMenuClick();
    void BackDefaultMenuClick();
    void TextBlackMenuClick();
    void TextRedMenuClick();
    void TextGreenMenuClick();
    void TextBlueMenuClick();
    void TextWhiteMenuClick();
    void TextDefaultMenuClick();
    void TerminalFonts1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls(QWidget* client);
    void buildMenu();
    void setClientHeight(int height);
    void setTerminalBackground(const QColor& colour);
    void setTerminalText(const QColor& colour);
    void updateLights();
    void runAutomatic();

    // Operations that talk to the unit (the start-up search, a script, a probe) run one at a
    // time: while one runs, the port and baud items are disabled, and a port or baud action
    // that comes anyway is held and done once the operation has ended, so that it never
    // changes the port, the rate or the prompt wait under a running exchange.
    class Operation;
    bool holdWhileBusy(void (TFlashFileLoaderForm::*slot)());
    void operationEnded();
    int operations_ = 0;
    QList<void (TFlashFileLoaderForm::*)()> held_;

    TProgressForm* progressForm_ = nullptr;
    TSplashForm* splashForm_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    bool formShowQueued_ = false;
    bool formShown_ = false;
    bool busy_ = false;
};
