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

MainWindow::MainWindow(Clock& clock, const PortMap& ports, const LoaderSettings& settings,
                       QWidget* parent)
    : QMainWindow(parent), engine_(*this, clock, ports, this), automaticEndTimer_(this),
      settings_(settings) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvane Inc. :- Flash Loader"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(windowFont());
    setWindowIcon(loaderIcon());

    automaticEndTimer_.setObjectName(QStringLiteral("automaticEndTimer"));
    automaticEndTimer_.setInterval(1);
    connect(&automaticEndTimer_, &QTimer::timeout, this, &MainWindow::endAutomaticRun);
    engine_.setObjectName(QStringLiteral("Engine"));

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    controls_ = buildMainControls(client);
    connectControls();
    menu_ = buildMainMenu(menuBar());
    connectMenu();
    setClientHeight(kClientHeight);
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());

    // Ending the process: outside AUTOMATIC mode the window goes first.
    endProcess = engine_.setExitProcess([this](int status) {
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
    connect(controls_.uploadButton, &QPushButton::clicked, this, &MainWindow::uploadFile);
    connect(controls_.pickButton, &QPushButton::clicked, this, &MainWindow::pickScript);
    connect(&engine_, &Engine::received, controls_.terminalPane, &TerminalWidget::showReceived);
    connect(controls_.terminalPane, &TerminalWidget::keyTyped, this, &MainWindow::sendTypedKey);
}

void MainWindow::connectMenu() {
    connect(menu_.exitAction, &QAction::triggered, this, &QWidget::close);
    connect(menu_.stationAction, &QAction::triggered, this, &MainWindow::stationRequested);
    connect(menu_.portGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { choosePort(item->data().toInt()); });
    connect(menu_.searchAction, &QAction::triggered, this, &MainWindow::searchAllPorts);
    connect(menu_.baudGroup, &QActionGroup::triggered, this,
            [this](QAction* item) { chooseBaud(item->data().toInt()); });
    // The menu flips the check mark itself before it reports the click; toggleTerminal decides
    // from the mark as it was.
    connect(menu_.terminalVisibleAction, &QAction::triggered, this, [this](bool checked) {
        menu_.terminalVisibleAction->setChecked(!checked);
        toggleTerminal();
    });
    connect(menu_.backgroundGroup, &QActionGroup::triggered, this, [this](QAction* item) {
        chooseBackground(static_cast<TerminalColour>(item->data().toInt()));
    });
    connect(menu_.textColourGroup, &QActionGroup::triggered, this, [this](QAction* item) {
        chooseTextColour(static_cast<TerminalColour>(item->data().toInt()));
    });
    connect(menu_.terminalFontsAction, &QAction::triggered, this, &MainWindow::chooseTerminalFont);
}

void MainWindow::setClientHeight(int height) {
    centralWidget()->setFixedSize(kClientWidth, height);
    controls_.infoBar->setGeometry(0, height - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    int menuHeight = menuBar()->heightForWidth(kClientWidth);
    if (menuHeight < 0)
        menuHeight = menuBar()->sizeHint().height();
    setFixedSize(kClientWidth, height + menuHeight);
}

QString MainWindow::statusText() const {
    return controls_.infoText->text();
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
    controls_.infoText->setFont(font);
    controls_.infoText->setText(text);
}

void MainWindow::showMessage(const QString& text, MessageKind) {
    // Once the window has closed, a script that is winding down shows nothing more.
    if (closing_)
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

void MainWindow::portChanged(const PortFacts& port) {
    // The COM number shows the port in use, not one being tried; the rate is the line's.
    if (port.use == PortUse::InUse)
        setAutoText(controls_.comNumberLabel, QString::number(port.comNumber));
    else if (port.use == PortUse::NoneChosen)
        setAutoText(controls_.comNumberLabel, QStringLiteral("None"));
    setAutoText(controls_.comBaudLabel, QString::number(port.baud));
}

void MainWindow::lightsChanged(const LightFacts& lights) {
    controls_.ctsLight->setLit(lights.cts);
    controls_.dcdLight->setLit(lights.dcd);
    controls_.rxdLight->setLit(lights.rxd);
    controls_.txdLight->setLit(lights.txd);
}

void MainWindow::operationChanged(bool running) {
    menu_.configMenu->menuAction()->setEnabled(!running);
}

void MainWindow::busyChanged(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::scriptReadyChanged(bool ready) {
    controls_.uploadButton->setEnabled(ready);
    controls_.pickButton->setEnabled(ready);
}

void MainWindow::pickedScriptEnded() {
    focusTerminal();
}

void MainWindow::progressShown(const ProgressFacts& progress) {
    menu_.configMenu->menuAction()->setVisible(false);
    if (progressWindow_ && !closing_)
        progressWindow_->showProgress(progress);
}

void MainWindow::progressStepped(const ProgressFacts& progress) {
    if (progressWindow_)
        progressWindow_->stepProgress(progress);
}

void MainWindow::progressHidden() {
    if (progressWindow_)
        progressWindow_->hideProgress();
    menu_.configMenu->menuAction()->setVisible(true);
}

void MainWindow::focusTerminal() {
    controls_.terminalPane->setFocus();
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
    setAutoText(controls_.versionLabel, QStringLiteral("Version : ") + QLatin1String(kVersionText));
    applySettings();
    engine_.findUnit();
    if (splashWindow_)
        splashWindow_->hide();
    if (automaticMode_) {
        runAutomatic();
        return;
    }
    focusTerminal();
}

void MainWindow::runAutomatic() {
    engine_.runAutomaticScript([this](bool running) { setEnabled(!running); });
    automaticEndTimer_.start();
}

void MainWindow::endAutomaticRun() {
    automaticEndTimer_.stop();
    hide();
    engine_.exitProcess(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (canClose())
        event->accept();
    else
        event->ignore();
}

bool MainWindow::canClose() {
    closing_ = engine_.closeQuery();
    return closing_;
}

void MainWindow::applySettings() {
    automaticMode_ = automaticMode_ || settings_.automaticMode;
    engine_.applySettings(settings_);
    applyTerminalSettings(settings_);
}

void MainWindow::applyTerminalSettings(const LoaderSettings& settings) {
    if (settings.terminalVisible) {
        const int shown = *settings.terminalVisible;
        if ((shown == 0 && menu_.terminalVisibleAction->isChecked()) ||
            (shown == 1 && !menu_.terminalVisibleAction->isChecked()))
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
    engine_.runScript(script.absoluteFilePath());
}

void MainWindow::uploadFile() {
    engine_.uploadFile();
}

// ---- Port and baud menus --------------------------------------------------------------------

void MainWindow::choosePort(int port) {
    engine_.choosePort(port);
}

void MainWindow::searchAllPorts() {
    engine_.searchAllPorts();
}

void MainWindow::chooseBaud(int rate) {
    engine_.chooseBaud(rate);
}

// ---- Terminal pane --------------------------------------------------------------------------

void MainWindow::sendTypedKey(char key) {
    // Backspace goes out as BS, space, BS, so that the unit's echo erases the character.
    const QByteArray bytes = key == 8 ? QByteArrayLiteral("\b \b") : QByteArray(1, key);
    // While an upload holds the line a typed key would land in the image: it is not sent.
    if (!engine_.sendTypedKeys(bytes))
        QApplication::beep();
}

void MainWindow::toggleTerminal() {
    if (menu_.terminalVisibleAction->isChecked()) {
        menu_.terminalVisibleAction->setChecked(false);
        setClientHeight(kTerminalHiddenHeight);
    } else {
        menu_.terminalVisibleAction->setChecked(true);
        setClientHeight(kTerminalShownHeight);
    }
}

void MainWindow::chooseBackground(TerminalColour colour) {
    controls_.terminalPane->setBackgroundColor(backgroundColour(colour));
}

void MainWindow::chooseTextColour(TerminalColour colour) {
    controls_.terminalPane->setTextColor(textColour(colour));
}

void MainWindow::chooseTerminalFont() {
    if (!chooseFont)
        return;
    const TerminalLook current{controls_.terminalPane->terminalFont(),
                               controls_.terminalPane->textColor()};
    if (const std::optional<TerminalLook> chosen = chooseFont(current)) {
        controls_.terminalPane->setTerminalFont(chosen->font);
        controls_.terminalPane->setTextColor(chosen->colour);
    }
}

} // namespace flash
