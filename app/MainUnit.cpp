/*
 * Builds the main window and joins it to the engine: it is the view the engine reports to, and it
 * turns clicks, keys and window events into engine calls. The first show event queues the start-up
 * sequence, which reads the settings, searches for the unit, and then runs the AUTOMATIC script or
 * gives the terminal the focus. Port, baud, script and upload slots hold an Operation while they
 * work; port and baud choices made meanwhile wait in held_ and run afterwards. Closing is decided
 * by the engine's answer.
 */
#include "app/MainUnit.h"

#include "app/AutoLabel.h"
#include "app/Progress.h"
#include "app/SplashUnit.h"
#include "core/Messages.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "terminal/AdTerminal.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <utility>

namespace {

// setClientHeight places the bar this far above the bottom of the client area.
constexpr int kStatusBarHeight = 19;
// What the status bar's frame and layout take of its width.
constexpr int kStatusTextMargins = 8;

// The colours of the terminal menus.
const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);
// Serves as the default text colour; the default background is kBlack.
const QColor kSilver(192, 192, 192);

} // namespace

// ---------------------------------------------------------------------------------------------

void installFontSubstitutions() {
    // Adds fallbacks to Qt's application-wide table, so fonts created by name anywhere in the
    // program are affected, such as the title's "Comic Sans MS".
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"));
}

QIcon loaderIcon() {
    // The maker's picture, whole, centred on a square.
    const QImage picture(QStringLiteral(":/artwork/jqz.bmp"));
    QIcon icon;
    // Without the picture the icon stays null, and the window falls back to whatever the platform
    // shows.
    if (picture.isNull())
        return icon;
    // Several sizes are stored so that Qt can pick a close one for the title bar or the task
    // switcher instead of scaling one image. The offsets centre the picture: at side 48 a picture
    // scaled to 48 by 30 is drawn at (0, 9).
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        const QImage scaled =
            picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter p(&square);
        p.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
        // Painting is finished before the image is converted to a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(square));
    }
    return icon;
}

// ---------------------------------------------------------------------------------------------

QRect PanelGroupBox::titleRect() const {
    // The title starts 8 pixels in from the left. The 4 extra pixels leave 2 free on each side of
    // the centred text, where paintEvent interrupts the frame line.
    const QFontMetrics metrics(font());
    return {8, 0, metrics.horizontalAdvance(title()) + 4, metrics.height()};
}

QRect PanelGroupBox::frameLineRect() const {
    // The frame begins at half the height of the title, so its top line runs through the middle of
    // the text. With a font 14 pixels high and a box 42 high, the frame starts at 7 and is 35
    // high.
    const int top = QFontMetrics(font()).height() / 2;
    return {0, top, width(), height() - top};
}

void PanelGroupBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    // An etched line: dark, with a light line one pixel to the right and below.
    const QRect frame = frameLineRect().adjusted(0, 0, -2, -2);
    // The order of painting matters: the light line first, the dark line over it, then the title
    // area is filled to open a gap, and the text comes last. A one-pixel pen draws a rectangle one
    // pixel wider than its size, and the light copy is shifted by one more, hence the 2 taken off
    // above. In a box 444 wide the dark line spans 0 to 442 and the light one 1 to 443, the last
    // visible column.
    const QRect titleArea = titleRect();
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.translated(1, 1));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    p.fillRect(titleArea, palette().color(QPalette::Window));
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(titleArea, Qt::AlignCenter | Qt::TextShowMnemonic, title());
}

// ---------------------------------------------------------------------------------------------

StatusLight::StatusLight(QWidget* parent) : QWidget(parent) {}

void StatusLight::setLit(bool lit) {
    // updateLights sets the four lamps together, so an unchanged lamp returns here without a
    // repaint.
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void StatusLight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(lit_ ? litColor : notLitColor);
    // The half-pixel inset puts the centre of the one-pixel outline inside the widget. In a lamp
    // 10 wide the ellipse runs from 0.5 to 9.5 and its outline reaches 0 and 10 exactly, so
    // nothing is clipped.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------------------------------------

TFlashFileLoaderForm::TFlashFileLoaderForm(flash::Clock& clock, const flash::PortMap& ports,
                                           QWidget* parent)
    : QMainWindow(parent), engine(*this, clock, ports), JustUploadTimer(this),
      settingsPath(QString::fromLatin1(flash::kSettingsFileName)) {
    // The engine has already been handed this form as its view, although the controls do not exist
    // until buildControls has run. View calls that touch a control are therefore possible only
    // after that point.
    setObjectName(QStringLiteral("FlashFileLoaderForm"));
    setWindowTitle(QStringLiteral("Quorvane Inc. :- Flash Loader"));
    // CustomizeWindowHint turns off the default title bar set, so the wanted buttons are listed
    // one by one. Maximize is absent, which suits a window whose size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Where "MS Sans Serif" is missing, a face of Arial's widths keeps the captions in their
    // controls.
    QFont face;
    face.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    face.setPointSize(8);
    setFont(face);
    setWindowIcon(loaderIcon());

    JustUploadTimer.setObjectName(QStringLiteral("JustUploadTimer"));
    // The 1 ms interval means "as soon as the event loop runs again". JustUploadTimerTimer stops
    // the timer on its first tick, so it acts once per start.
    JustUploadTimer.setInterval(1);
    connect(&JustUploadTimer, &QTimer::timeout, this, &TFlashFileLoaderForm::JustUploadTimerTimer);
    engine.setObjectName(QStringLiteral("Engine"));

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);
    buildControls(client);
    buildMenu();
    // Needs the central widget, the status bar and a filled menu bar, so it must follow
    // buildControls and buildMenu. The centring below in turn needs the final window size.
    setClientHeight(kClientHeight);
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());

    connect(&engine, &flash::Engine::lightsChanged, this, &TFlashFileLoaderForm::updateLights);

    // Ending the process: outside AUTOMATIC mode the window goes first.
    endProcess = engine.setExitProcess([this](int status) {
        // In AUTOMATIC mode the window is left alone here, and JustUploadTimerTimer hides it
        // itself.
        if (!engine.state().automatic_mode)
            hide();
        // The lambda reads endProcess when it runs, not when it is created. That is what lets it
        // use the handler assigned from the result of this very setExitProcess call.
        if (endProcess)
            endProcess(status);
    });

    // Held in a function member so that it can be replaced. An empty string means that nothing was
    // chosen, and PickButtonClick then does nothing.
    pickScriptFile = [this]() -> QString {
        QFileDialog dialog(this);
        dialog.setObjectName(QStringLiteral("INIOpenDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Script files (*.sld)"), QStringLiteral("All files (*.*)")});
        // PickButtonClick moves the current directory to the folder of the picked script, so the
        // next dialog opens there.
        dialog.setDirectory(QDir::currentPath());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    };
    // Takes the look in use as the dialog's starting point and returns no value on cancel, so the
    // caller can tell "unchanged" from a new choice.
    chooseFont = [this](const TerminalLook& current) -> std::optional<TerminalLook> {
        TerminalFontDialog dialog(current, this);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.look();
    };
}

TFlashFileLoaderForm::~TFlashFileLoaderForm() {
    // The override cursor belongs to the whole application, not to this window. A form destroyed
    // while busy must take back its own entry, or the wait cursor would stay.
    if (busy_)
        QApplication::restoreOverrideCursor();
}

// Creates the controls as children of the client area, which owns them, and connects them to the
// slots and the engine. The panel has to come before its lamps and captions, and the status bar is
// raised at the end so that it stays above the terminal.
void TFlashFileLoaderForm::buildControls(QWidget* client) {
    UploadButton = new QPushButton(QStringLiteral("Upload"), client);
    UploadButton->setObjectName(QStringLiteral("UploadButton"));
    UploadButton->setGeometry(376, 48, 65, 17);
    UploadButton->setVisible(false);
    connect(UploadButton, &QPushButton::clicked, this, &TFlashFileLoaderForm::UploadButtonClick);

    Label1 = new QLabel(QStringLiteral("FLASH   LOADER"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(208, 8, 122, 20);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFont(QFont(QStringLiteral("Comic Sans MS"), 11));
    // Works on a copy of the palette, which has to be set back for the change to show.
    QPalette black = Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(black);

    VersionLabel = autoLabel(client, "VersionLabel", QStringLiteral("Version : "), 431, 10);

    CODE_NUMLabel = new QLabel(QStringLiteral("CODE_NUMLabel"), client);
    CODE_NUMLabel->setObjectName(QStringLiteral("CODE_NUMLabel"));
    CODE_NUMLabel->setGeometry(416, 24, 87, 13);
    CODE_NUMLabel->setVisible(false);

    PickButton = new QPushButton(QStringLiteral("Open script file to read and upload"), client);
    PickButton->setObjectName(QStringLiteral("PickButton"));
    PickButton->setGeometry(40, 38, 176, 25);
    connect(PickButton, &QPushButton::clicked, this, &TFlashFileLoaderForm::PickButtonClick);

    RS232GroupBox = new PanelGroupBox(QStringLiteral("RS-232"), client);
    RS232GroupBox->setObjectName(QStringLiteral("RS232GroupBox"));
    RS232GroupBox->setGeometry(37, 72, 444, 42);

    // Places a lamp inside the RS-232 panel, so RS232GroupBox must be set before the first call.
    // The lamps differ in x alone and share y 19 and a 10 pixel square.
    auto light = [this](const char* name, int x) {
        auto* lamp = new StatusLight(RS232GroupBox);
        lamp->setObjectName(QString::fromLatin1(name));
        lamp->setGeometry(x, 19, 10, 10);
        return lamp;
    };
    // The numbers run against the order on screen: light 4 is TXD on the far left and light 1 is
    // CTS on the right. updateLights relies on the same pairing, so the two must change together.
    ApdStatusLight4 = light("ApdStatusLight4", 75);
    Label5 = autoLabel(RS232GroupBox, "Label5", QStringLiteral("TXD"), 86, 18);
    ApdStatusLight3 = light("ApdStatusLight3", 128);
    Label4 = autoLabel(RS232GroupBox, "Label4", QStringLiteral("RXD"), 140, 18);
    ApdStatusLight2 = light("ApdStatusLight2", 179);
    Label3 = autoLabel(RS232GroupBox, "Label3", QStringLiteral("DCD"), 191, 18);
    ApdStatusLight1 = light("ApdStatusLight1", 236);
    Label2 = autoLabel(RS232GroupBox, "Label2", QStringLiteral("CTS"), 248, 18);
    Label6 = autoLabel(RS232GroupBox, "Label6", QStringLiteral("COM:"), 320, 8);
    // The text is a starting value, replaced through setComNumberLabel, which also resizes the
    // label.
    ComNumberLabel = autoLabel(RS232GroupBox, "ComNumberLabel", QStringLiteral("None"), 352, 8);
    Label7 = autoLabel(RS232GroupBox, "Label7", QStringLiteral("Baud:"), 320, 24);
    ComBaudLabel = autoLabel(RS232GroupBox, "ComBaudLabel", QStringLiteral("38400"), 353, 25);

    AdTerminal1 = new flash::AdTerminal(client);
    AdTerminal1->setObjectName(QStringLiteral("AdTerminal1"));
    AdTerminal1->setGeometry(16, 120, 497, 273);
    // Received data goes from the engine straight to the pane, while typed keys take the way
    // through the form, which offers them to the engine and beeps when they are refused.
    connect(&engine, &flash::Engine::received, AdTerminal1, &flash::AdTerminal::showReceived);
    connect(AdTerminal1, &flash::AdTerminal::keyTyped, this,
            &TFlashFileLoaderForm::AdTerminal1KeyPress);

    // The status line lies over the pane's top edge when the window is shortened; it paints
    // its own background, so the pane never shows through its text.
    InfoStatusBar = new QStatusBar(client);
    InfoStatusBar->setObjectName(QStringLiteral("InfoStatusBar"));
    InfoStatusBar->setAutoFillBackground(true);
    InfoStatusBar->setSizeGripEnabled(false);
    statusLabel_ = new QLabel(QStringLiteral("Info"), InfoStatusBar);
    statusLabel_->setObjectName(QStringLiteral("InfoStatusText"));
    statusLabel_->setTextFormat(Qt::PlainText);
    InfoStatusBar->addWidget(statusLabel_, 1);
    InfoStatusBar->raise();
}

void TFlashFileLoaderForm::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("ControllerMainMenu"));
    bar->setNativeMenuBar(false);

    using Slot = void (TFlashFileLoaderForm::*)();
    // Creates an action, adds it to a menu or the bar, and connects it to a slot without
    // arguments; the checked flag that triggered carries is dropped. VisibleMenu needs that flag
    // and is therefore built by hand.
    auto item = [this](QWidget* menu, const char* name, const QString& text, Slot slot) {
        auto* action = new QAction(text, menu);
        action->setObjectName(QString::fromLatin1(name));
        menu->addAction(action);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    auto submenu = [](QWidget* parent, const char* name, const QString& title) {
        auto* menu = new QMenu(title, parent);
        menu->setObjectName(QString::fromLatin1(name));
        parent->addAction(menu->menuAction());
        return menu;
    };
    // Separators get an object name as well, so they can be found like the other items.
    auto separator = [](QMenu* menu, const char* name) {
        QAction* action = menu->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };

    ExitMenu = item(bar, "ExitMenu", QStringLiteral("Exit"), &TFlashFileLoaderForm::ExitMenuClick);

    ConfigMenu = submenu(bar, "ConfigMenu", QStringLiteral("RS232 Config"));
    COMPortMenu = submenu(ConfigMenu, "COMPortMenu", QStringLiteral("COM Port"));
    NoneMenu =
        item(COMPortMenu, "NoneMenu", QStringLiteral("None"), &TFlashFileLoaderForm::NoneMenuClick);
    COM1Menu =
        item(COMPortMenu, "COM1Menu", QStringLiteral("COM1"), &TFlashFileLoaderForm::COM1MenuClick);
    COM2Menu =
        item(COMPortMenu, "COM2Menu", QStringLiteral("COM2"), &TFlashFileLoaderForm::COM2MenuClick);
    N1 = separator(COMPortMenu, "N1");
    SearchAllMenu = item(COMPortMenu, "SearchAllMenu", QStringLiteral("Search"),
                         &TFlashFileLoaderForm::SearchAllMenuClick);
    const QString searchHint =
        QStringLiteral("Look for prompt defined in INI file on COM 1 and COM 2");
    SearchAllMenu->setStatusTip(searchHint);
    SearchAllMenu->setToolTip(searchHint);

    Baud1 = submenu(ConfigMenu, "Baud1", QStringLiteral("Baud"));
    N12001 = item(Baud1, "N12001", QStringLiteral("1200"), &TFlashFileLoaderForm::N12001Click);
    N24001 = item(Baud1, "N24001", QStringLiteral("2400"), &TFlashFileLoaderForm::N24001Click);
    N96001 = item(Baud1, "N96001", QStringLiteral("9600"), &TFlashFileLoaderForm::N96001Click);
    N192001 = item(Baud1, "N192001", QStringLiteral("19200"), &TFlashFileLoaderForm::N192001Click);
    N384001 = item(Baud1, "N384001", QStringLiteral("38400"), &TFlashFileLoaderForm::N384001Click);
    N576001 = item(Baud1, "N576001", QStringLiteral("57600"), &TFlashFileLoaderForm::N576001Click);
    // The last four rates form a radio group, though choosing one never marks it.
    for (QAction* radio : {N96001, N192001, N384001, N576001})
        radio->setProperty("radioItem", true);

    Terminal1 = submenu(bar, "Terminal1", QStringLiteral("Terminal"));
    VisibleMenu = new QAction(QStringLiteral("Visible"), Terminal1);
    VisibleMenu->setObjectName(QStringLiteral("VisibleMenu"));
    VisibleMenu->setCheckable(true);
    VisibleMenu->setChecked(true);
    Terminal1->addAction(VisibleMenu);
    // The menu flips the check mark itself before it reports the click; VisibleMenuClick decides
    // from the mark as it was.
    connect(VisibleMenu, &QAction::triggered, this, [this](bool checked) {
        // Undoes the flip first. With the pane shown the mark is on; a click turns it off and
        // reports false, this line turns it on again, and VisibleMenuClick then sees "shown" and
        // hides the pane. setChecked does not emit triggered, so this does not call itself.
        VisibleMenu->setChecked(!checked);
        VisibleMenuClick();
    });

    BackgroundColor1 = submenu(Terminal1, "BackgroundColor1", QStringLiteral("Background Color"));
    BackBlackMenu = item(BackgroundColor1, "BackBlackMenu", QStringLiteral("Black"),
                         &TFlashFileLoaderForm::BackBlackMenuClick);
    BackRedMenu = item(BackgroundColor1, "BackRedMenu", QStringLiteral("Red"),
                       &TFlashFileLoaderForm::BackRedMenuClick);
    BackGreenMenu = item(BackgroundColor1, "BackGreenMenu", QStringLiteral("Green"),
                         &TFlashFileLoaderForm::BackGreenMenuClick);
    BackBlueMenu = item(BackgroundColor1, "BackBlueMenu", QStringLiteral("Blue"),
                        &TFlashFileLoaderForm::BackBlueMenuClick);
    BackWhiteMenu = item(BackgroundColor1, "BackWhiteMenu", QStringLiteral("White"),
                         &TFlashFileLoaderForm::BackWhiteMenuClick);
    N2 = separator(BackgroundColor1, "N2");
    BackDefaultMenu = item(BackgroundColor1, "BackDefaultMenu", QStringLiteral("Default"),
                           &TFlashFileLoaderForm::BackDefaultMenuClick);

    ForegroundColor1 = submenu(Terminal1, "ForegroundColor1", QStringLiteral("Text Color"));
    // The submenu is out of sight, but its slots still serve applyTerminalSettings, and the font
    // dialog can change the text colour too.
    ForegroundColor1->menuAction()->setVisible(false);
    TextBlackMenu = item(ForegroundColor1, "TextBlackMenu", QStringLiteral("Black"),
                         &TFlashFileLoaderForm::TextBlackMenuClick);
    TextRedMenu = item(ForegroundColor1, "TextRedMenu", QStringLiteral("Red"),
                       &TFlashFileLoaderForm::TextRedMenuClick);
    TextGreenMenu = item(ForegroundColor1, "TextGreenMenu", QStringLiteral("Green"),
                         &TFlashFileLoaderForm::TextGreenMenuClick);
    TextBlueMenu = item(ForegroundColor1, "TextBlueMenu", QStringLiteral("Blue"),
                        &TFlashFileLoaderForm::TextBlueMenuClick);
    TextWhiteMenu = item(ForegroundColor1, "TextWhiteMenu", QStringLiteral("White"),
                         &TFlashFileLoaderForm::TextWhiteMenuClick);
    N3 = separator(ForegroundColor1, "N3");
    TextDefaultMenu = item(ForegroundColor1, "TextDefaultMenu", QStringLiteral("Default"),
                           &TFlashFileLoaderForm::TextDefaultMenuClick);

    TerminalFonts1 = item(Terminal1, "TerminalFonts1", QStringLiteral("Terminal Fonts..."),
                          &TFlashFileLoaderForm::TerminalFonts1Click);
}

// Fixes the client area, the status bar and the window to match the given client height. With a
// height of 300 and a menu bar 22 high, the bar goes to y 281 and the window becomes 322 high. The
// terminal keeps its own geometry; a smaller height merely cuts it off, with the status bar over
// the cut.
void TFlashFileLoaderForm::setClientHeight(int height) {
    centralWidget()->setFixedSize(kClientWidth, height);
    InfoStatusBar->setGeometry(0, height - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    int menuHeight = menuBar()->heightForWidth(kClientWidth);
    // A negative result means that the height does not depend on the width, so the size hint is
    // used instead.
    if (menuHeight < 0)
        menuHeight = menuBar()->sizeHint().height();
    setFixedSize(kClientWidth, height + menuHeight);
}

QString TFlashFileLoaderForm::statusText() const {
    return statusLabel_->text();
}

// Reads the four line states from the engine instead of receiving them with the signal, so a late
// call still shows the current state.
void TFlashFileLoaderForm::updateLights() {
    const flash::StatusLightController& lights = engine.lights();
    ApdStatusLight1->setLit(lights.cts());
    ApdStatusLight2->setLit(lights.dcd());
    ApdStatusLight3->setLit(lights.rxd());
    ApdStatusLight4->setLit(lights.txd());
}

// ---- The loader view ------------------------------------------------------------------------

void TFlashFileLoaderForm::setStatusText(const QString& text) {
    // The longest outcome texts are a few pixels wider than the line at the window's font: such
    // a text is drawn a little smaller, so that it is always read whole.
    QFont font = this->font();
    // The search starts from the window's font, not the label's last one, so a short text after a
    // long one returns to full size. From 8 points it tries 7.75, 7.5 and so on, and stops at the
    // first size that fits or at 6.5, the smallest one used.
    const int room = kClientWidth - kStatusTextMargins;
    for (qreal size = font.pointSizeF();
         size > 6.5 && QFontMetrics(font).horizontalAdvance(text) > room; size -= 0.25)
        font.setPointSizeF(size - 0.25);
    statusLabel_->setFont(font);
    statusLabel_->setText(text);
}

void TFlashFileLoaderForm::showMessage(const QString& text) {
    // Once the window has closed, a script that is winding down shows nothing more.
    if (engine.ending())
        return;
    // A replacement handler receives the text as it came, without the line feed conversion made
    // for the real box.
    if (messageBox) {
        messageBox(text);
        return;
    }
    // While AUTOMATIC mode has disabled the window, a box owned by it could not be answered.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Flash Loader"), flash::withLineFeeds(text),
                    QMessageBox::Ok, isEnabled() ? this : nullptr);
    // Plain text keeps characters such as "<" in file names or replies from being read as markup.
    box.setTextFormat(Qt::PlainText);
    // exec waits for the answer but keeps handling events, so timers and other slots can run
    // before this call returns.
    box.exec();
}

bool TFlashFileLoaderForm::askYesNo(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, flash::withLineFeeds(text),
                    QMessageBox::Yes | QMessageBox::No, isEnabled() ? this : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    // Whatever ends the box other than Yes counts as a refusal.
    return box.exec() == QMessageBox::Yes;
}

void TFlashFileLoaderForm::setComNumberLabel(const QString& text) {
    // The label is resized with its text, or a longer number would be cut off.
    setAutoText(ComNumberLabel, text);
}

void TFlashFileLoaderForm::setComBaudLabel(const QString& text) {
    setAutoText(ComBaudLabel, text);
}

void TFlashFileLoaderForm::setScriptButtonsEnabled(bool enabled) {
    UploadButton->setEnabled(enabled);
    PickButton->setEnabled(enabled);
}

void TFlashFileLoaderForm::setConfigMenuVisible(bool visible) {
    // Visibility is separate from the enabled state that Operation switches, so neither setting
    // undoes the other.
    ConfigMenu->menuAction()->setVisible(visible);
}

void TFlashFileLoaderForm::setBusyCursor(bool busy) {
    // Qt stacks override cursors. Without this check, two calls with true and one with false would
    // leave the wait cursor in place.
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TFlashFileLoaderForm::progressShown(const flash::ProgressModel& progress) {
    // The progress form is optional. Once the window is closing no new progress is shown, but
    // steps and hiding are still passed on, so a form already open can be taken down.
    if (progressForm_ && !engine.ending())
        progressForm_->showModel(progress);
}

void TFlashFileLoaderForm::progressStepped(const flash::ProgressModel& progress) {
    if (progressForm_)
        progressForm_->stepModel(progress);
}

void TFlashFileLoaderForm::progressHidden() {
    if (progressForm_)
        progressForm_->hideModel();
}

void TFlashFileLoaderForm::focusTerminal() {
    AdTerminal1->setFocus();
}

// ---- Operations that talk to the unit -------------------------------------------------------

class TFlashFileLoaderForm::Operation {
public:
    // Marks the time in which a slot works with the unit, for as long as the object lives in the
    // slot's scope. The count allows nesting: a second operation started from a nested event loop
    // takes it from 1 to 2, and the menu stays disabled until the outermost one ends.
    explicit Operation(TFlashFileLoaderForm& w) : w_(w) {
        if (w_.operations_++ == 0)
            w_.ConfigMenu->menuAction()->setEnabled(false);
    }
    // Runs on early returns too, so a slot cannot leave the menu disabled. Only the step from 1 to
    // 0 calls operationEnded.
    ~Operation() {
        if (--w_.operations_ == 0)
            w_.operationEnded();
    }
    // A copy would lower the count twice for one increase, so copying is ruled out.
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TFlashFileLoaderForm& w_;
};

// Returns true when an operation is running and the slot has been stored for later; the caller
// must then return at once. Slots are kept in the order they came, and one chosen twice is stored
// twice.
bool TFlashFileLoaderForm::holdWhileBusy(void (TFlashFileLoaderForm::*slot)()) {
    if (operations_ == 0)
        return false;
    held_.append(slot);
    return true;
}

void TFlashFileLoaderForm::operationEnded() {
    // Called when the last operation ends, from inside the destructor, which is why held actions
    // are queued here and not run directly.
    ConfigMenu->menuAction()->setEnabled(true);
    if (held_.isEmpty())
        return;
    // The held actions run from the event loop, in the order they came, unless the window has
    // closed meanwhile.
    QTimer::singleShot(0, this, [this] {
        // The list is emptied before the loop. If a new operation has begun meanwhile, a slot
        // called here stores itself again through holdWhileBusy, and that must go into a fresh
        // list, not the one being walked.
        const auto actions = std::exchange(held_, {});
        for (const auto slot : actions) {
            // Checked before each action, because one of them may have let the window close.
            if (engine.ending())
                return;
            (this->*slot)();
        }
    });
}

// ---- Start-up and shut-down -----------------------------------------------------------------

void TFlashFileLoaderForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The start-up sequence runs once the window is on screen, so the operator sees it while
    // the unit is searched for.
    if (!formShowQueued_) {
        // Show events recur, for example when a hidden window is shown again, so the flag lets the
        // first one alone queue FormShow.
        formShowQueued_ = true;
        QTimer::singleShot(0, this, &TFlashFileLoaderForm::FormShow);
    }
}

void TFlashFileLoaderForm::FormShow() {
    // Guards the sequence itself against a second call, whichever way it comes.
    if (formShown_)
        return;
    formShown_ = true;
    // Covers the settings, the search and an AUTOMATIC script, so port and baud choices made
    // during start-up are held until it has finished.
    Operation operation(*this);
    setAutoText(VersionLabel, QStringLiteral("Version : ") + QLatin1String(flash::kVersionText));
    // Must precede findUnit and the AUTOMATIC check below, since the settings are applied to the
    // engine here.
    read_loader_ini();
    engine.findUnit();
    if (splashForm_)
        splashForm_->hide();
    if (engine.state().automatic_mode) {
        runAutomatic();
        return;
    }
    focusTerminal();
}

void TFlashFileLoaderForm::runAutomatic() {
    // The callback disables the window while the script runs and enables it afterwards.
    // showMessage and askYesNo look at this state to decide whether their box gets the window as
    // its parent.
    engine.runAutomaticScript([this](bool running) { setEnabled(!running); });
    // Ending is left to the timer, so that FormShow can return and its Operation can finish first.
    JustUploadTimer.start();
}

void TFlashFileLoaderForm::JustUploadTimerTimer() {
    // Stopped first, because the timer repeats and a replaced exit handler may return.
    JustUploadTimer.stop();
    hide();
    engine.exitProcess(0);
}

void TFlashFileLoaderForm::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open, which is how a refusal from the engine takes
    // effect.
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TFlashFileLoaderForm::FormCloseQuery(bool& CanClose) {
    CanClose = engine.closeQuery();
}

void TFlashFileLoaderForm::ExitMenuClick() {
    // close sends a close event, so the menu item passes through the same question as the title
    // bar's button.
    close();
}

void TFlashFileLoaderForm::read_loader_ini() {
    // One reading of the file serves both the engine and the terminal pane, so the two cannot work
    // from different contents.
    const flash::LoaderSettings settings = flash::readLoaderSettingsFile(settingsPath);
    engine.applySettings(settings);
    applyTerminalSettings(settings);
}

void TFlashFileLoaderForm::applyTerminalSettings(const flash::LoaderSettings& settings) {
    if (settings.terminal_visible) {
        // VisibleMenuClick toggles, so it is called only when the wanted state differs from the
        // mark. With the pane shown, 0 hides it and 1 changes nothing; values other than 0 and 1
        // are ignored.
        const int shown = *settings.terminal_visible;
        if ((shown == 0 && VisibleMenu->isChecked()) || (shown == 1 && !VisibleMenu->isChecked()))
            VisibleMenuClick();
    }
    using Slot = void (TFlashFileLoaderForm::*)();
    // The order is the meaning of the settings value: 0 is Default, 1 Black, 2 Red, 3 Green, 4
    // Blue, 5 White. Both tables must keep it.
    static constexpr Slot background[] = {
        &TFlashFileLoaderForm::BackDefaultMenuClick, &TFlashFileLoaderForm::BackBlackMenuClick,
        &TFlashFileLoaderForm::BackRedMenuClick,     &TFlashFileLoaderForm::BackGreenMenuClick,
        &TFlashFileLoaderForm::BackBlueMenuClick,    &TFlashFileLoaderForm::BackWhiteMenuClick};
    static constexpr Slot text[] = {
        &TFlashFileLoaderForm::TextDefaultMenuClick, &TFlashFileLoaderForm::TextBlackMenuClick,
        &TFlashFileLoaderForm::TextRedMenuClick,     &TFlashFileLoaderForm::TextGreenMenuClick,
        &TFlashFileLoaderForm::TextBlueMenuClick,    &TFlashFileLoaderForm::TextWhiteMenuClick};
    // The bounds match the six entries of the table. A value outside 0 to 5 leaves the colour as
    // it is.
    if (settings.back_colour && *settings.back_colour >= 0 && *settings.back_colour <= 5)
        (this->*background[*settings.back_colour])();
    if (settings.text_colour && *settings.text_colour >= 0 && *settings.text_colour <= 5)
        (this->*text[*settings.text_colour])();
}

// ---- Script and upload buttons --------------------------------------------------------------

void TFlashFileLoaderForm::PickButtonClick() {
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

void TFlashFileLoaderForm::UploadButtonClick() {
    // Lives until uploadFile returns, so the port menus stay disabled for the whole call.
    Operation operation(*this);
    engine.uploadFile();
}

// ---- Port and baud menus --------------------------------------------------------------------

void TFlashFileLoaderForm::NoneMenuClick() {
    // The check has to come before the Operation is created: the Operation raises the count, and
    // holdWhileBusy would then store the slot every time. The other port and baud slots follow the
    // same order.
    if (holdWhileBusy(&TFlashFileLoaderForm::NoneMenuClick))
        return;
    Operation operation(*this);
    // Port 0 stands for no port.
    engine.choosePort(0);
}
void TFlashFileLoaderForm::COM1MenuClick() {
    if (holdWhileBusy(&TFlashFileLoaderForm::COM1MenuClick))
        return;
    Operation operation(*this);
    engine.choosePort(1);
}
void TFlashFileLoaderForm::COM2MenuClick() {
    if (holdWhileBusy(&TFlashFileLoaderForm::COM2MenuClick))
        return;
    Operation operation(*this);
    engine.choosePort(2);
}
void TFlashFileLoaderForm::SearchAllMenuClick() {
    if (holdWhileBusy(&TFlashFileLoaderForm::SearchAllMenuClick))
        return;
    Operation operation(*this);
    engine.searchAllPorts();
}
// The rate slots differ in the number they pass on. Each hands its own address to holdWhileBusy,
// so a copied slot must have that name changed as well, or the wrong rate would run later.
void TFlashFileLoaderForm::N12001Click() {
    if (holdWhileBusy(&TFlashFileLoaderForm::N12001Click))
        return;
    Operation operation(*this);
    engine.chooseBaud(1200);
}
void TFlashFileLoaderForm::N24001Click() {
    if (holdWhileBusy(&TFlashFileLoaderForm::N24001Click))
        return;
    Operation operation(*this);
    engine.chooseBaud(2400);
}
void TFlashFileLoaderForm::N96001Click() {
    if (holdWhileBusy(&TFlashFileLoaderForm::N96001Click))
        return;
    Operation operation(*this);
    engine.chooseBaud(9600);
}
void TFlashFileLoaderForm::N192001Click() {
    if (holdWhileBusy(&TFlashFileLoaderForm::N192001Click))
        return;
    Operation operation(*this);
    engine.chooseBaud(19200);
}
void TFlashFileLoaderForm::N384001Click() {
    if (holdWhileBusy(&TFlashFileLoaderForm::N384001Click))
        return;
    Operation operation(*this);
    engine.chooseBaud(38400);
}
void TFlashFileLoaderForm::N576001Click() {
    if (holdWhileBusy(&TFlashFileLoaderForm::N576001Click))
        return;
    Operation operation(*this);
    engine.chooseBaud(57600);
}

// ---- Terminal pane --------------------------------------------------------------------------

void TFlashFileLoaderForm::AdTerminal1KeyPress(char key) {
    // Backspace goes out as BS, space, BS, so that the unit's echo erases the character.
    const QByteArray bytes = key == 8 ? QByteArrayLiteral("\b \b") : QByteArray(1, key);
    // While an upload holds the line a typed key would land in the image: it is not sent.
    if (!engine.sendTypedKeys(bytes))
        QApplication::beep();
}

// Toggles the pane by its menu mark, which serves as the record of whether it is shown. The pane
// is not hidden as a widget; the window is shortened over it, so it still receives data. The
// settings reach this method too, after comparing the mark with the wanted state.
void TFlashFileLoaderForm::VisibleMenuClick() {
    if (VisibleMenu->isChecked()) {
        VisibleMenu->setChecked(false);
        setClientHeight(kTerminalHiddenHeight);
    } else {
        VisibleMenu->setChecked(true);
        setClientHeight(kTerminalShownHeight);
    }
}

void TFlashFileLoaderForm::setTerminalBackground(const QColor& colour) {
    AdTerminal1->setBackgroundColor(colour);
}

void TFlashFileLoaderForm::setTerminalText(const QColor& colour) {
    AdTerminal1->setTextColor(colour);
}

void TFlashFileLoaderForm::BackBlackMenuClick() {
    setTerminalBackground(kBlack);
}
void TFlashFileLoaderForm::BackRedMenuClick() {
    setTerminalBackground(kRed);
}
void TFlashFileLoaderForm::BackGreenMenuClick() {
    setTerminalBackground(kGreen);
}
void TFlashFileLoaderForm::BackBlueMenuClick() {
    setTerminalBackground(kBlue);
}
void TFlashFileLoaderForm::BackWhiteMenuClick() {
    setTerminalBackground(kWhite);
}
// Default and Black give the same background, whereas the default text colour is silver and
// differs from the named ones.
void TFlashFileLoaderForm::BackDefaultMenuClick() {
    setTerminalBackground(kBlack);
}
void TFlashFileLoaderForm::TextBlackMenuClick() {
    setTerminalText(kBlack);
}
void TFlashFileLoaderForm::TextRedMenuClick() {
    setTerminalText(kRed);
}
void TFlashFileLoaderForm::TextGreenMenuClick() {
    setTerminalText(kGreen);
}
void TFlashFileLoaderForm::TextBlueMenuClick() {
    setTerminalText(kBlue);
}
void TFlashFileLoaderForm::TextWhiteMenuClick() {
    setTerminalText(kWhite);
}
void TFlashFileLoaderForm::TextDefaultMenuClick() {
    setTerminalText(kSilver);
}

void TFlashFileLoaderForm::TerminalFonts1Click() {
    if (!chooseFont)
        return;
    // The dialog starts from what the pane uses now, including a text colour set earlier by the
    // settings.
    const TerminalLook current{AdTerminal1->terminalFont(), AdTerminal1->textColor()};
    // On cancel there is no value and the pane keeps its look. Otherwise font and colour are both
    // applied, even if just one was changed.
    if (const std::optional<TerminalLook> chosen = chooseFont(current)) {
        AdTerminal1->setTerminalFont(chosen->font);
        AdTerminal1->setTextColor(chosen->colour);
    }
}
