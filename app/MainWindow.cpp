#include "app/MainWindow.h"

#include "app/AutoLabel.h"
#include "app/PanelWidgets.h"
#include "app/ProgressWindow.h"
#include "app/SplashWindow.h"
#include "app/WindowDialogs.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "terminal/TerminalWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <utility>

namespace flash {

namespace {

constexpr int kStatusBarHeight = 19;
// What the status bar's frame and layout take of its width.
constexpr int kStatusTextMargins = 8;

} // namespace

MainWindow::MainWindow(Clock& clock, const PortMap& ports, QWidget* parent)
    : QMainWindow(parent), engine(*this, clock, ports), automaticEndTimer(this),
      settingsPath(QString::fromLatin1(kSettingsFileName)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvane Inc. :- Flash Loader"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(windowFont());
    setWindowIcon(loaderIcon());

    automaticEndTimer.setObjectName(QStringLiteral("automaticEndTimer"));
    automaticEndTimer.setInterval(1);
    connect(&automaticEndTimer, &QTimer::timeout, this, &MainWindow::endAutomaticRun);
    engine.setObjectName(QStringLiteral("Engine"));

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    controls = buildMainControls(client);
    connectControls();
    menu = buildMainMenu(menuBar());
    connectMenu();
    setClientHeight(kClientHeight);
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());

    connect(&engine, &Engine::lightsChanged, this, &MainWindow::updateLights);

    // Ending the process: outside AUTOMATIC mode the window goes first.
    endProcess = engine.setExitProcess([this](int status) {
        if (!automaticMode_)
            hide();
        if (endProcess)
            endProcess(status);
    });

    pickScriptFile = [this] { return askScriptFile(this); };
    chooseFont = [this](const TerminalLook& current) { return askTerminalLook(this, current); };
}

MainWindow::~MainWindow() {
    if (busy_)
        QApplication::restoreOverrideCursor();
}

void MainWindow::connectControls() {
    connect(controls.uploadButton, &QPushButton::clicked, this, &MainWindow::uploadFile);
    connect(controls.pickButton, &QPushButton::clicked, this, &MainWindow::pickScript);
    connect(&engine, &Engine::received, controls.terminalPane, &TerminalWidget::showReceived);
    connect(controls.terminalPane, &TerminalWidget::keyTyped, this, &MainWindow::sendTypedKey);
}

void MainWindow::connectMenu() {
    connect(menu.exitAction, &QAction::triggered, this, &QWidget::close);
    connect(menu.portGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { choosePort(item->data().toInt()); });
    connect(menu.searchAction, &QAction::triggered, this, &MainWindow::searchAllPorts);
    connect(menu.baudGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { chooseBaud(item->data().toInt()); });
    // The menu flips the check mark itself before it reports the click; toggleTerminal decides
    // from the mark as it was.
    connect(menu.terminalVisibleAction, &QAction::triggered, this, [this](bool checked) {
        menu.terminalVisibleAction->setChecked(!checked);
        toggleTerminal();
    });
    connect(menu.backgroundGroup, &QActionGroup::triggered, this, [this](QAction* item) {
        chooseBackground(static_cast<TerminalColour>(item->data().toInt()));
    });
    connect(menu.textColourGroup, &QActionGroup::triggered, this, [this](QAction* item) {
        chooseTextColour(static_cast<TerminalColour>(item->data().toInt()));
    });
    connect(menu.terminalFontsAction, &QAction::triggered, this, &MainWindow::chooseTerminalFont);
}

void MainWindow::setClientHeight(int height) {
    centralWidget()->setFixedSize(kClientWidth, height);
    controls.infoBar->setGeometry(0, height - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    int menuHeight = menuBar()->heightForWidth(kClientWidth);
    if (menuHeight < 0)
        menuHeight = menuBar()->sizeHint().height();
    setFixedSize(kClientWidth, height + menuHeight);
}

QString MainWindow::statusText() const {
    return controls.infoText->text();
}

void MainWindow::updateLights() {
    const StatusLightController& lights = engine.lights();
    controls.ctsLight->setLit(lights.cts());
    controls.dcdLight->setLit(lights.dcd());
    controls.rxdLight->setLit(lights.rxd());
    controls.txdLight->setLit(lights.txd());
}

// ---- The loader view ------------------------------------------------------------------------

void MainWindow::setStatusText(const QString& text) {
    // The longest outcome texts are a few pixels wider than the line at the window's font: such
    // a text is drawn a little smaller, so that it is always read whole.
    QFont font = this->font();
    const int room = kClientWidth - kStatusTextMargins;
    for (qreal size = font.pointSizeF();
         size > 6.5 && QFontMetrics(font).horizontalAdvance(text) > room; size -= 0.25)
        font.setPointSizeF(size - 0.25);
    controls.infoText->setFont(font);
    controls.infoText->setText(text);
}

void MainWindow::showMessage(const QString& text) {
    // Once the window has closed, a script that is winding down shows nothing more.
    if (engine.ending())
        return;
    // The splash stays on top of every window: a box under it could be neither seen nor
    // answered (it blocks the click that hides the splash).
    if (splashWindow_)
        splashWindow_->hide();
    if (messageBox) {
        messageBox(text);
        return;
    }
    // While AUTOMATIC mode has disabled the window, a box owned by it could not be answered.
    showMessageBox(isEnabled() ? this : nullptr, text);
}

bool MainWindow::askYesNo(const QString& caption, const QString& text) {
    if (splashWindow_)
        splashWindow_->hide();
    return askYesNoBox(isEnabled() ? this : nullptr, caption, text);
}

void MainWindow::setComNumberLabel(const QString& text) {
    setAutoText(controls.comNumberLabel, text);
}

void MainWindow::setComBaudLabel(const QString& text) {
    setAutoText(controls.comBaudLabel, text);
}

void MainWindow::setScriptButtonsEnabled(bool enabled) {
    controls.uploadButton->setEnabled(enabled);
    controls.pickButton->setEnabled(enabled);
}

void MainWindow::setConfigMenuVisible(bool visible) {
    menu.configMenu->menuAction()->setVisible(visible);
}

void MainWindow::setBusyCursor(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::progressShown(const ProgressModel& progress) {
    if (progressWindow_ && !engine.ending())
        progressWindow_->showModel(progress);
}

void MainWindow::progressStepped(const ProgressModel& progress) {
    if (progressWindow_)
        progressWindow_->stepModel(progress);
}

void MainWindow::progressHidden() {
    if (progressWindow_)
        progressWindow_->hideModel();
}

void MainWindow::operationChanged(bool running) {
    menu.configMenu->menuAction()->setEnabled(!running);
}

void MainWindow::focusTerminal() {
    controls.terminalPane->setFocus();
}

// ---- Start-up and shut-down -----------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The start-up sequence runs once the window is on screen, so the operator sees it while
    // the unit is searched for.
    if (!startUpQueued_) {
        startUpQueued_ = true;
        QTimer::singleShot(0, this, &MainWindow::startUp);
    }
}

void MainWindow::startUp() {
    if (startedUp_)
        return;
    startedUp_ = true;
    setAutoText(controls.versionLabel, QStringLiteral("Version : ") + QLatin1String(kVersionText));
    readSettings();
    engine.findUnit();
    if (splashWindow_)
        splashWindow_->hide();
    if (automaticMode_) {
        runAutomatic();
        return;
    }
    focusTerminal();
}

void MainWindow::runAutomatic() {
    engine.runAutomaticScript([this](bool running) { setEnabled(!running); });
    automaticEndTimer.start();
}

void MainWindow::endAutomaticRun() {
    automaticEndTimer.stop();
    hide();
    engine.exitProcess(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (canClose())
        event->accept();
    else
        event->ignore();
}

bool MainWindow::canClose() {
    return engine.closeQuery();
}

void MainWindow::readSettings() {
    const LoaderSettings settings = readLoaderSettingsFile(settingsPath);
    automaticMode_ = automaticMode_ || settings.automaticMode;
    engine.applySettings(settings);
    applyTerminalSettings(settings);
}

void MainWindow::applyTerminalSettings(const LoaderSettings& settings) {
    if (settings.terminalVisible) {
        const int shown = *settings.terminalVisible;
        if ((shown == 0 && menu.terminalVisibleAction->isChecked()) ||
            (shown == 1 && !menu.terminalVisibleAction->isChecked()))
            toggleTerminal();
    }
    // Positions 0 to 5: default, black, red, green, blue, white.
    if (settings.backColour && *settings.backColour >= 0 && *settings.backColour <= 5)
        chooseBackground(static_cast<TerminalColour>(*settings.backColour));
    if (settings.textColour && *settings.textColour >= 0 && *settings.textColour <= 5)
        chooseTextColour(static_cast<TerminalColour>(*settings.textColour));
}

// ---- Script and upload buttons --------------------------------------------------------------

void MainWindow::pickScript() {
    const QString chosen = pickScriptFile ? pickScriptFile() : QString();
    if (chosen.isEmpty())
        return;
    // Picking a file makes its folder the current one: relative upload files of the script are
    // found beside it, and the next pick starts there.
    const QFileInfo script(chosen);
    QDir::setCurrent(script.absolutePath());
    engine.runScript(script.absoluteFilePath());
}

void MainWindow::uploadFile() {
    engine.uploadFile();
}

// ---- Port and baud menus --------------------------------------------------------------------

void MainWindow::choosePort(int port) {
    engine.choosePort(port);
}

void MainWindow::searchAllPorts() {
    engine.searchAllPorts();
}

void MainWindow::chooseBaud(int rate) {
    engine.chooseBaud(rate);
}

// ---- Terminal pane --------------------------------------------------------------------------

void MainWindow::sendTypedKey(char key) {
    // Backspace goes out as BS, space, BS, so that the unit's echo erases the character.
    const QByteArray bytes = key == 8 ? QByteArrayLiteral("\b \b") : QByteArray(1, key);
    // While an upload holds the line a typed key would land in the image: it is not sent.
    if (!engine.sendTypedKeys(bytes))
        QApplication::beep();
}

void MainWindow::toggleTerminal() {
    if (menu.terminalVisibleAction->isChecked()) {
        menu.terminalVisibleAction->setChecked(false);
        setClientHeight(kTerminalHiddenHeight);
    } else {
        menu.terminalVisibleAction->setChecked(true);
        setClientHeight(kTerminalShownHeight);
    }
}

void MainWindow::chooseBackground(TerminalColour colour) {
    controls.terminalPane->setBackgroundColor(backgroundColour(colour));
}

void MainWindow::chooseTextColour(TerminalColour colour) {
    controls.terminalPane->setTextColor(textColour(colour));
}

void MainWindow::chooseTerminalFont() {
    if (!chooseFont)
        return;
    const TerminalLook current{controls.terminalPane->terminalFont(),
                               controls.terminalPane->textColor()};
    if (const std::optional<TerminalLook> chosen = chooseFont(current)) {
        controls.terminalPane->setTerminalFont(chosen->font);
        controls.terminalPane->setTextColor(chosen->colour);
    }
}

} // namespace flash
