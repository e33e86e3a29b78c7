#include "app/MainWindow.h"

#include "app/AutoLabel.h"
#include "app/PanelWidgets.h"
#include "app/ProgressWindow.h"
#include "app/SplashWindow.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "terminal/TerminalWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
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
    buildControls(client);
    menu = buildMainMenu(menuBar());
    connectMenu();
    setClientHeight(kClientHeight);
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());

    connect(&engine, &Engine::lightsChanged, this, &MainWindow::updateLights);

    // Ending the process: outside AUTOMATIC mode the window goes first.
    endProcess = engine.setExitProcess([this](int status) {
        if (!engine.state().automatic_mode)
            hide();
        if (endProcess)
            endProcess(status);
    });

    pickScriptFile = [this]() -> QString {
        QFileDialog dialog(this);
        dialog.setObjectName(QStringLiteral("INIOpenDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Script files (*.sld)"), QStringLiteral("All files (*.*)")});
        dialog.setDirectory(QDir::currentPath());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    };
    chooseFont = [this](const TerminalLook& current) -> std::optional<TerminalLook> {
        TerminalFontDialog dialog(current, this);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.look();
    };
}

MainWindow::~MainWindow() {
    if (busy_)
        QApplication::restoreOverrideCursor();
}

void MainWindow::buildControls(QWidget* client) {
    uploadButton = new QPushButton(QStringLiteral("Upload"), client);
    uploadButton->setObjectName(QStringLiteral("uploadButton"));
    uploadButton->setGeometry(376, 48, 65, 17);
    uploadButton->setVisible(false);
    connect(uploadButton, &QPushButton::clicked, this, &MainWindow::uploadFile);

    titleLabel = new QLabel(QStringLiteral("FLASH   LOADER"), client);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setGeometry(208, 8, 122, 20);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setFont(QFont(QStringLiteral("Comic Sans MS"), 11));
    QPalette black = titleLabel->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    titleLabel->setPalette(black);

    versionLabel = autoLabel(client, "versionLabel", QStringLiteral("Version : "), 431, 10);

    codeNumberLabel = new QLabel(QStringLiteral("codeNumberLabel"), client);
    codeNumberLabel->setObjectName(QStringLiteral("codeNumberLabel"));
    codeNumberLabel->setGeometry(416, 24, 87, 13);
    codeNumberLabel->setVisible(false);

    pickButton = new QPushButton(QStringLiteral("Open script file to read and upload"), client);
    pickButton->setObjectName(QStringLiteral("pickButton"));
    pickButton->setGeometry(40, 38, 176, 25);
    connect(pickButton, &QPushButton::clicked, this, &MainWindow::pickScript);

    portPanel = new PanelGroupBox(QStringLiteral("RS-232"), client);
    portPanel->setObjectName(QStringLiteral("portPanel"));
    portPanel->setGeometry(37, 72, 444, 42);

    auto light = [this](const char* name, int x) {
        auto* lamp = new StatusLight(portPanel);
        lamp->setObjectName(QString::fromLatin1(name));
        lamp->setGeometry(x, 19, 10, 10);
        return lamp;
    };
    txdLight = light("txdLight", 75);
    txdCaption = autoLabel(portPanel, "txdCaption", QStringLiteral("TXD"), 86, 18);
    rxdLight = light("rxdLight", 128);
    rxdCaption = autoLabel(portPanel, "rxdCaption", QStringLiteral("RXD"), 140, 18);
    dcdLight = light("dcdLight", 179);
    dcdCaption = autoLabel(portPanel, "dcdCaption", QStringLiteral("DCD"), 191, 18);
    ctsLight = light("ctsLight", 236);
    ctsCaption = autoLabel(portPanel, "ctsCaption", QStringLiteral("CTS"), 248, 18);
    comCaption = autoLabel(portPanel, "comCaption", QStringLiteral("COM:"), 320, 8);
    comNumberLabel = autoLabel(portPanel, "comNumberLabel", QStringLiteral("None"), 352, 8);
    baudCaption = autoLabel(portPanel, "baudCaption", QStringLiteral("Baud:"), 320, 24);
    comBaudLabel = autoLabel(portPanel, "comBaudLabel", QStringLiteral("38400"), 353, 25);

    terminalPane = new TerminalWidget(client);
    terminalPane->setObjectName(QStringLiteral("terminalPane"));
    terminalPane->setGeometry(16, 120, 497, 273);
    connect(&engine, &Engine::received, terminalPane, &TerminalWidget::showReceived);
    connect(terminalPane, &TerminalWidget::keyTyped, this, &MainWindow::sendTypedKey);

    // The status line lies over the pane's top edge when the window is shortened; it paints
    // its own background, so the pane never shows through its text.
    infoBar = new QStatusBar(client);
    infoBar->setObjectName(QStringLiteral("infoBar"));
    infoBar->setAutoFillBackground(true);
    infoBar->setSizeGripEnabled(false);
    statusLabel_ = new QLabel(QStringLiteral("Info"), infoBar);
    statusLabel_->setObjectName(QStringLiteral("infoText"));
    statusLabel_->setTextFormat(Qt::PlainText);
    infoBar->addWidget(statusLabel_, 1);
    infoBar->raise();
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
    infoBar->setGeometry(0, height - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    int menuHeight = menuBar()->heightForWidth(kClientWidth);
    if (menuHeight < 0)
        menuHeight = menuBar()->sizeHint().height();
    setFixedSize(kClientWidth, height + menuHeight);
}

QString MainWindow::statusText() const {
    return statusLabel_->text();
}

void MainWindow::updateLights() {
    const StatusLightController& lights = engine.lights();
    ctsLight->setLit(lights.cts());
    dcdLight->setLit(lights.dcd());
    rxdLight->setLit(lights.rxd());
    txdLight->setLit(lights.txd());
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
    statusLabel_->setFont(font);
    statusLabel_->setText(text);
}

void MainWindow::showMessage(const QString& text) {
    // Once the window has closed, a script that is winding down shows nothing more.
    if (engine.ending())
        return;
    if (messageBox) {
        messageBox(text);
        return;
    }
    // While AUTOMATIC mode has disabled the window, a box owned by it could not be answered.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Flash Loader"), withLineFeeds(text),
                    QMessageBox::Ok, isEnabled() ? this : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool MainWindow::askYesNo(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, withLineFeeds(text),
                    QMessageBox::Yes | QMessageBox::No, isEnabled() ? this : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::setComNumberLabel(const QString& text) {
    setAutoText(comNumberLabel, text);
}

void MainWindow::setComBaudLabel(const QString& text) {
    setAutoText(comBaudLabel, text);
}

void MainWindow::setScriptButtonsEnabled(bool enabled) {
    uploadButton->setEnabled(enabled);
    pickButton->setEnabled(enabled);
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

void MainWindow::focusTerminal() {
    terminalPane->setFocus();
}

// ---- Operations that talk to the unit -------------------------------------------------------

class MainWindow::Operation {
public:
    explicit Operation(MainWindow& w) : w_(w) {
        if (w_.operations_++ == 0)
            w_.menu.configMenu->menuAction()->setEnabled(false);
    }
    ~Operation() {
        if (--w_.operations_ == 0)
            w_.operationEnded();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    MainWindow& w_;
};

bool MainWindow::holdWhileBusy(std::function<void()> action) {
    if (operations_ == 0)
        return false;
    held_.append(std::move(action));
    return true;
}

void MainWindow::operationEnded() {
    menu.configMenu->menuAction()->setEnabled(true);
    if (held_.isEmpty())
        return;
    // The held actions run from the event loop, in the order they came, unless the window has
    // closed meanwhile.
    QTimer::singleShot(0, this, [this] {
        const auto actions = std::exchange(held_, {});
        for (const auto& action : actions) {
            if (engine.ending())
                return;
            action();
        }
    });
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
    Operation operation(*this);
    setAutoText(versionLabel, QStringLiteral("Version : ") + QLatin1String(kVersionText));
    readSettings();
    engine.findUnit();
    if (splashWindow_)
        splashWindow_->hide();
    if (engine.state().automatic_mode) {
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
    engine.applySettings(settings);
    applyTerminalSettings(settings);
}

void MainWindow::applyTerminalSettings(const LoaderSettings& settings) {
    if (settings.terminal_visible) {
        const int shown = *settings.terminal_visible;
        if ((shown == 0 && menu.terminalVisibleAction->isChecked()) ||
            (shown == 1 && !menu.terminalVisibleAction->isChecked()))
            toggleTerminal();
    }
    // Positions 0 to 5: default, black, red, green, blue, white.
    if (settings.back_colour && *settings.back_colour >= 0 && *settings.back_colour <= 5)
        chooseBackground(static_cast<TerminalColour>(*settings.back_colour));
    if (settings.text_colour && *settings.text_colour >= 0 && *settings.text_colour <= 5)
        chooseTextColour(static_cast<TerminalColour>(*settings.text_colour));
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
    Operation operation(*this);
    engine.runScript(script.absoluteFilePath());
}

void MainWindow::uploadFile() {
    Operation operation(*this);
    engine.uploadFile();
}

// ---- Port and baud menus --------------------------------------------------------------------

void MainWindow::choosePort(int port) {
    if (holdWhileBusy([this, port] { choosePort(port); }))
        return;
    Operation operation(*this);
    engine.choosePort(port);
}

void MainWindow::searchAllPorts() {
    if (holdWhileBusy([this] { searchAllPorts(); }))
        return;
    Operation operation(*this);
    engine.searchAllPorts();
}

void MainWindow::chooseBaud(int rate) {
    if (holdWhileBusy([this, rate] { chooseBaud(rate); }))
        return;
    Operation operation(*this);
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
    terminalPane->setBackgroundColor(backgroundColour(colour));
}

void MainWindow::chooseTextColour(TerminalColour colour) {
    terminalPane->setTextColor(textColour(colour));
}

void MainWindow::chooseTerminalFont() {
    if (!chooseFont)
        return;
    const TerminalLook current{terminalPane->terminalFont(), terminalPane->textColor()};
    if (const std::optional<TerminalLook> chosen = chooseFont(current)) {
        terminalPane->setTerminalFont(chosen->font);
        terminalPane->setTextColor(chosen->colour);
    }
}

} // namespace flash
