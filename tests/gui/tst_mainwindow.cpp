// The main window: its composition, the start-up sequence, the close query, AUTOMATIC mode's
// exit, the script button and the terminal menus.

#include "EngineFixture.h"
#include "PtyPair.h"
#include "TestPorts.h"
#include "app/MainWindow.h"
#include "app/PanelWidgets.h"
#include "app/ProgressWindow.h"
#include "app/SplashWindow.h"
#include "core/Clock.h"
#include "link/ComPort.h"
#include "terminal/TerminalWidget.h"
#include "tests/gui/WindowParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

// Lets a message box button travel inside a QVariant, which the `answer` column of
// close_during_upload_data() and its QFETCH need. The macro specialises a Qt template, so it has
// to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// The names of a menu's items in order; a submenu stands by its own name.
QStringList itemNames(const QWidget* menu) {
    // Separators are listed as well, by their object names, so a comparison with this list also
    // checks where the groups of a menu are divided.
    QStringList names;
    for (const QAction* action : menu->actions())
        names << (action->menu() ? action->menu()->objectName() : action->objectName());
    return names;
}

// What a modal message box showed.
struct BoxSeen {
    // Stays false when no box turned up in time, which tells a missing box from one with an empty
    // caption and text.
    bool seen = false;
    QString caption;
    QString text;
};

// Makes one look for the box and, if there is none, books the next look with one try fewer. It has
// to run from timers: a modal box blocks the code that opened it in a nested event loop, and
// timers still fire there. With the default 300 tries it gives up after about 3 seconds; with 0 it
// looks once.
void lookForBox(QMessageBox::StandardButton button, const std::shared_ptr<BoxSeen>& seen,
                int triesLeft) {
    // Another kind of modal window gives null here, as no window at all does, so both count as
    // "not up yet".
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
        if (triesLeft > 0)
            QTimer::singleShot(10, [=] { lookForBox(button, seen, triesLeft - 1); });
        return;
    }
    // The facts are taken before the click, because the click ends the box and its owner may then
    // destroy it.
    seen->seen = true;
    seen->caption = box->windowTitle();
    seen->text = box->text();
    // A box without the wanted button is still closed, so the code waiting for its answer can go
    // on and the test can fail on what it compares.
    if (QAbstractButton* b = box->button(button))
        b->click();
    else
        box->reject();
}

// Presses `button` on the next modal message box once it is up. It looks again every 10 ms
// for a while, so that a missing box fails the test instead of hanging it.
std::shared_ptr<BoxSeen> answerNextBox(QMessageBox::StandardButton button, int tries = 300) {
    // The caller and the waiting timers share the record, so it stays valid whichever of them is
    // finished with it first.
    auto seen = std::make_shared<BoxSeen>();
    // The first look waits for the event loop. Call this before the action that opens the box,
    // since that action does not return until the box is answered.
    QTimer::singleShot(0, [=] { lookForBox(button, seen, tries); });
    return seen;
}

// Settings lines for positions 1 to `count`: the given values, a line without '=' elsewhere
// (it takes its position and changes nothing).
QByteArray settingsFile(const QMap<int, QByteArray>& values, int count) {
    // Example: settingsFile({{2, "99"}}, 2) gives "[Loader]", "P1" and "P2=99", one to a line. The
    // bare "P1" is what keeps 99 at position 2.
    QByteArray file = "[Loader]\n";
    for (int position = 1; position <= count; ++position) {
        if (values.contains(position))
            file += "P" + QByteArray::number(position) + "=" + values.value(position) + "\n";
        else
            file += "P" + QByteArray::number(position) + "\n";
    }
    return file;
}

// The unit's end of the line: the master side of a pseudo-terminal that stands for COM7.
class UnitLine {
public:
    // Port 7 is entered only if the pseudo-terminal opened, so a user of this class has to ask
    // ready() before relying on the port.
    UnitLine() {
        if (pty_.open())
            flash::test::testPorts().set(7, pty_.device());
    }
    // One object stands for one pseudo-terminal and the bytes collected from it, so copies are
    // ruled out.
    UnitLine(const UnitLine&) = delete;
    UnitLine& operator=(const UnitLine&) = delete;

    bool ready() const { return pty_.isOpen(); }
    // Everything the loader has sent so far.
    QByteArray received() {
        // New bytes join those of earlier calls. A QTRY_ check can therefore call this again and
        // again, and once "\b \b" has been seen a further 'a' makes the result "\b \ba".
        pty_.readInto(received_);
        return received_;
    }
    // Forgets what the loader has sent so far.
    void forget() {
        // What still waits in the pseudo-terminal is read first; otherwise it would turn up in the
        // next received() as if it had been sent later.
        received();
        received_.clear();
    }

private:
    flash::test::PtyPair pty_;
    QByteArray received_;
};

// Runs `shown` from the event loop each time the watched widget shows.
class ShowHook : public QObject {
public:
    explicit ShowHook(std::function<void()> shown) : shown_(std::move(shown)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // The event arrives in the middle of the show() call. The zero timer puts `shown_` off
        // until the event loop runs again, and with `this` as its context the call is dropped if
        // the hook is destroyed before then.
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, shown_);
        // The event is only watched: false lets it go on to the widget, which must still show.
        return false;
    }

private:
    std::function<void()> shown_;
};

} // namespace

// Each test works on its own window, built by the first call of window(). Since that call also
// reads the settings file, a test writes its settings and scales the clock before it.
// windowOnLine() and windowOnUnit() do this for tests that need an open port or a unit that
// answers. init() and cleanup() give each test an empty current directory and take everything down
// in a fixed order.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // A fresh window in an empty working directory, with the message box and process exit
    // recorded instead of shown and performed.
    MainWindow& window() {
        // Later calls return the same window, so hooks and lambdas may call window() freely. A
        // settings file written after the first call is not seen by this constructor argument.
        if (!window_) {
            // The settings file of the working directory, read as main() reads it.
            window_ = std::make_unique<MainWindow>(clock_, flash::test::testPorts(),
                                                   flash::readLoaderSettingsFile());
            // The texts collect in messages_ in the order they were shown. A test that needs to
            // look at something while a message is up puts its own function here.
            window_->messageBox = [this](const QString& text) { messages_ << text; };
            // The process goes on after this call, so the window's code returns to the test as it
            // would not in the real program. Visibility is noted at this moment because the window
            // may change afterwards.
            window_->endProcess = [this](int status) {
                exits_ << status;
                visibleAtExit_ = window_->isVisible();
            };
        }
        return *window_;
    }
    // Shows the window and waits for its start-up sequence.
    void showAndStart(MainWindow& w) {
        // Showing the window is what sets the start-up going; until then the label has no number.
        // If the wait fails, QTRY_COMPARE returns from this helper alone: the test is marked
        // failed but its caller carries on.
        w.show();
        QTRY_COMPARE(controlsOf(w).versionLabel->text(), QStringLiteral("Version : 1.06 Beta"));
    }
    // A started window whose port is open on a line of the test's own, COM7, the configured
    // port: nothing answers the start-up's search (on a fast clock), so the window opens the
    // configured port. What the search sent is forgotten. Null when that failed.
    MainWindow* windowOnLine() {
        // The line is opened and entered as port 7 before the window is built, so the port is
        // there when the start-up comes to open it.
        line_ = std::make_unique<UnitLine>();
        if (!line_->ready())
            return nullptr;
        writeSettings(settingsFile({{1, "7"}}, 1));
        // The scale is set before the window starts so that the search's waits for an answer are
        // short. cleanup() puts it back to 1.0.
        clock_.setScale(0.05);
        MainWindow& w = window();
        showAndStart(w);
        // The number appears when the port is in use, which may be later than the version text
        // showAndStart() waits for, hence a second wait.
        if (!QTest::qWaitFor([&] { return controlsOf(w).comNumberLabel->text() == "7"; }))
            return nullptr;
        // From here received() holds just what the test itself causes, so tests can compare it
        // byte for byte.
        line_->forget();
        return &w;
    }
    // A started window on the simulated unit, found on COM1 by the start-up's search, with its
    // progress window; the picked script uploads image_ (three blocks) with _LD, and `shown`
    // runs from the event loop once the upload shows the progress window. Null when that
    // failed.
    MainWindow* windowOnUnit(std::function<void()> shown) {
        // The unit has to be on its port before the window starts, or the start-up's search would
        // not find it there.
        unit_ = std::make_unique<SimUnit>();
        if (!unit_->start({}, 1))
            return nullptr;
        // 3 * 2000 = 6000 bytes, which go out as the three blocks. The image is kept so that tests
        // can compare it with what the unit stored.
        image_ = testImage(3 * 2000, 7);
        const QString script = dir_->filePath(QStringLiteral("load.sld"));
        // The script names image.bin without a folder. That works because both files lie in dir_,
        // and picking a script makes its folder the current one.
        if (writeTestFile(dir_->filePath(QStringLiteral("image.bin")), image_).isEmpty() ||
            writeTestFile(script, "_TC \"^M\"\n_LP 1\n_LF image.bin\n_LA 0x4000\n_LV v1\n_LD\n")
                .isEmpty())
            return nullptr;
        clock_.setScale(0.1);
        MainWindow& w = window();
        // The test owns the progress window and lends the window a plain pointer, so it must live
        // until the window is gone. The hook is in place before the start-up, so the first showing
        // is caught.
        progress_ = std::make_unique<ProgressWindow>();
        w.setProgressWindow(progress_.get());
        progressShown_ = std::make_unique<ShowHook>(std::move(shown));
        progress_->installEventFilter(progressShown_.get());
        showAndStart(w);
        // The status text is the sign that the search has found the unit and the port can carry an
        // upload. Until then a picked script would have no unit to load.
        if (!QTest::qWaitFor([&] {
                return w.statusText() == QLatin1String("Established communication on COM 1");
            }))
            return nullptr;
        // Stands in for the file dialog when the script button is pressed. The path is copied into
        // the function because `script` ends with this helper.
        w.pickScriptFile = [script] { return script; };
        return &w;
    }
    // Writes the settings file into the test's directory, which is also the current one, where the
    // window's constructor argument is read from. It must be called before the first window().
    // Line ends go out as given, as the file is not opened in text mode.
    void writeSettings(const QByteArray& bytes) {
        QFile file(dir_->filePath(QStringLiteral("LoaderDefault.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // One clock serves the window and the splash windows of the tests, so setting its scale
    // changes the pace for all of them.
    flash::Clock clock_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString startDir_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<UnitLine> line_; // the far end of windowOnLine()'s port
    std::unique_ptr<SimUnit> unit_;  // windowOnUnit()'s unit, its image and progress window
    QByteArray image_;
    // The window holds a plain pointer to this, so it may go only after the window.
    std::unique_ptr<ProgressWindow> progress_;
    std::unique_ptr<ShowHook> progressShown_;
    QStringList messages_;
    QList<int> exits_;
    // Means something only when exits_ has an entry; without an exit it stays false from init().
    bool visibleAtExit_ = false;

private slots:
    void initTestCase() {
        installFontSubstitutions();
        // The search for the unit finds nothing, at once.
        flash::test::isolatePorts();
        // Tests close and hide the last window on purpose. By default Qt would then ask the
        // application to quit, which would disturb the event loops of the tests that follow.
        QApplication::setQuitOnLastWindowClosed(false);
        // Kept because init() and picked scripts change the current directory; cleanup() returns
        // here.
        startDir_ = QDir::currentPath();
    }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // The window looks for its settings in the current directory, so the move comes before any
        // window is built. An empty directory means a test starts without settings unless it
        // writes them.
        QVERIFY(QDir::setCurrent(dir_->path()));
        messages_.clear();
        exits_.clear();
        visibleAtExit_ = false;
    }
    // The order matters. The window goes first, as it uses the clock, the port and the progress
    // window. The hook and the progress window follow, then the far ends of the line. The current
    // directory is left before dir_ removes it, so the process does not stand in a deleted folder.
    void cleanup() {
        window_.reset();
        progressShown_.reset();
        progress_.reset();
        unit_.reset();
        line_.reset();
        clock_.setScale(1.0);
        QDir::setCurrent(startDir_);
        dir_.reset();
        // Checked after each test with the window already gone: a wait cursor left here would mean
        // that some busy state was begun and not ended.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QSize>("size"); // empty: the label sizes itself to its text
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");

        // The name serves three times: as the row's tag, as the object name to look up and as
        // data. A place is relative to the widget's parent: txdLight at (75, 19) lies in the
        // RS-232 box at (37, 72), so it is at (112, 91) in the coordinates the box is placed in.
        auto row = [](const char* name, const char* text, QPoint place, QSize size = {},
                      bool visible = true, bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text) << place
                                << size << visible << enabled;
        };
        row("titleLabel", "FLASH   LOADER", {208, 8}, {122, 20});
        row("versionLabel", "Version : ", {431, 10});
        row("codeNumberLabel", "codeNumberLabel", {416, 24}, {87, 13}, false);
        row("uploadButton", "Upload", {376, 48}, {65, 17}, false);
        row("pickButton", "Open script file to read and upload", {40, 38}, {176, 25});
        row("portPanel", "RS-232", {37, 72}, {444, 42});
        row("txdCaption", "TXD", {86, 18});
        row("rxdCaption", "RXD", {140, 18});
        row("dcdCaption", "DCD", {191, 18});
        row("ctsCaption", "CTS", {248, 18});
        row("comCaption", "COM:", {320, 8});
        row("comNumberLabel", "None", {352, 8});
        row("baudCaption", "Baud:", {320, 24});
        row("comBaudLabel", "38400", {353, 25});
        row("txdLight", "", {75, 19}, {10, 10});
        row("rxdLight", "", {128, 19}, {10, 10});
        row("dcdLight", "", {179, 19}, {10, 10});
        row("ctsLight", "", {236, 19}, {10, 10});
        row("terminalPane", "", {16, 120}, {497, 273});
        // 397 + 19 = 416: the status line ends exactly at the bottom of the 527 by 416 area that
        // window_settings() expects.
        row("infoBar", "Info", {0, 397}, {527, 19});
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QPoint, place);
        QFETCH(QSize, size);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);

        MainWindow& w = window();
        auto* widget = w.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->pos(), place);
        // A row that gives no size carries QSize(), which is -1 by -1 and so not valid. The
        // label's size then depends on the font and is not compared.
        if (size.isValid())
            QCOMPARE(widget->size(), size);
        // The window is not shown in this test, so isVisible() would be false throughout.
        // isVisibleTo() tells whether the widget would show along with the window.
        QCOMPARE(widget->isVisibleTo(&w), visible);
        QCOMPARE(widget->isEnabled(), enabled);

        // Each kind of widget keeps its text in another place. The status line's text is asked of
        // the window itself.
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), text);
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            QCOMPARE(button->text(), text);
        else if (auto* box = qobject_cast<QGroupBox*>(widget))
            QCOMPARE(box->title(), text);
        else if (qobject_cast<QStatusBar*>(widget))
            QCOMPARE(w.statusText(), text);
        // The lamps must be children of the RS-232 box, as their places are counted from its
        // corner, and are dark before any port is open.
        if (auto* lamp = qobject_cast<StatusLight*>(widget)) {
            QCOMPARE(lamp->parentWidget(), controlsOf(w).portPanel);
            QVERIFY(!lamp->lit());
        }
    }

    void window_settings() {
        MainWindow& w = window();
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane Inc. :- Flash Loader"));
        QCOMPARE(w.centralWidget()->size(), QSize(527, 416));
        // Equal limits are what fix the window's size; visible_menu_twice() checks that they still
        // agree after the size has changed.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(automaticEndTimerOf(w).objectName(), QStringLiteral("automaticEndTimer"));
        QCOMPARE(automaticEndTimerOf(w).interval(), 1);
        // The timer is set up with the window but must not run yet: it belongs to the end of
        // AUTOMATIC mode, and start_up_runs_once() expects it idle after an ordinary start too.
        QVERIFY(!automaticEndTimerOf(w).isActive());
        QCOMPARE(w.menuBar()->objectName(), QStringLiteral("mainMenu"));
    }

    void menu_tree_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("items");
        // The expected items are written as one comma-separated string and split into the list
        // that itemNames() returns, separators and submenus included.
        auto row = [](const char* menu, const char* items) {
            QTest::newRow(menu) << QString::fromLatin1(menu)
                                << QString::fromLatin1(items).split(QLatin1Char(','));
        };
        row("mainMenu", "exitAction,configMenu,terminalMenu,stationAction");
        row("configMenu", "portMenu,baudMenu");
        row("portMenu", "noPortAction,com1Action,com2Action,portSeparator,searchAction");
        row("baudMenu", "baud1200,baud2400,baud9600,baud19200,baud38400,baud57600,"
                        "baudSeparator,baud115200,baud230400,baud460800,baud921600");
        row("terminalMenu",
            "terminalVisibleAction,backgroundMenu,textColourMenu,terminalFontsAction");
        row("backgroundMenu", "backgroundBlack,backgroundRed,backgroundGreen,backgroundBlue,"
                              "backgroundWhite,backgroundSeparator,backgroundDefault");
        row("textColourMenu", "textBlack,textRed,textGreen,textBlue,"
                              "textWhite,textColourSeparator,textDefault");
    }
    // The menu is looked up as a plain QWidget so that the same code serves the menu bar and the
    // popup menus; both keep their items in actions().
    void menu_tree() {
        QFETCH(QString, menu);
        QFETCH(QStringList, items);
        auto* widget = window().findChild<QWidget*>(menu);
        QVERIFY2(widget, qPrintable(menu));
        QCOMPARE(itemNames(widget), items);
    }

    void menu_items_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("visible");
        auto row = [](const char* name, const char* caption, bool visible = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption)
                                << visible;
        };
        row("exitAction", "Exit");
        row("configMenu", "RS232 Config");
        row("portMenu", "COM Port");
        row("noPortAction", "None");
        row("com1Action", "COM1");
        row("com2Action", "COM2");
        row("searchAction", "Search");
        row("baudMenu", "Baud");
        row("baud1200", "1200");
        row("baud2400", "2400");
        row("baud9600", "9600");
        row("baud19200", "19200");
        row("baud38400", "38400");
        row("baud57600", "57600");
        row("baud115200", "115200");
        row("baud921600", "921600");
        row("terminalMenu", "Terminal");
        row("terminalVisibleAction", "Visible");
        row("backgroundMenu", "Background Color");
        row("backgroundBlack", "Black");
        row("backgroundRed", "Red");
        row("backgroundGreen", "Green");
        row("backgroundBlue", "Blue");
        row("backgroundWhite", "White");
        row("backgroundDefault", "Default");
        // Hidden is the menu's own entry in its parent menu. The items inside it keep their own
        // visible flag, which is why the text colour rows below still expect true.
        row("textColourMenu", "Text Color", false);
        row("textBlack", "Black");
        row("textRed", "Red");
        row("textGreen", "Green");
        row("textBlue", "Blue");
        row("textWhite", "White");
        row("textDefault", "Default");
        row("terminalFontsAction", "Terminal Fonts...");
    }
    void menu_items() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, visible);
        MainWindow& w = window();
        QAction* action = w.findChild<QAction*>(name);
        // A submenu's caption and visibility belong to its menuAction(), so for the name of a
        // QMenu that action is examined instead.
        if (auto* menu = w.findChild<QMenu*>(name))
            action = menu->menuAction();
        QVERIFY2(action, qPrintable(name));
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->isVisible(), visible);
        // In a new window the terminal's "Visible" item is the one expected to be ticked. No port
        // or rate item is, not even the rate in use.
        QCOMPARE(action->isChecked(), name == QLatin1String("terminalVisibleAction"));
    }

    // An entry without a rate reads as 0 in the last check, which is outside 9600 to 57600, so the
    // separator must not belong to the radio group. 115200 and above lie outside it as well.
    void menu_details() {
        MainWindow& w = window();
        QCOMPARE(menuOf(w).searchAction->statusTip(),
                 QStringLiteral("Look for prompt defined in INI file on COM 1 and COM 2"));
        for (QAction* separator : {menuOf(w).portSeparator, menuOf(w).baudSeparator,
                                   menuOf(w).backgroundSeparator, menuOf(w).textColourSeparator})
            QVERIFY(separator->isSeparator());
        // The radio group is the four rates from 9600 to 57600.
        for (QAction* rate : menuOf(w).baudMenu->actions())
            QCOMPARE(rate->property("radioItem").toBool(),
                     rate->data().toInt() >= 9600 && rate->data().toInt() <= 57600);
    }

    void baud_items_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::newRow("1200") << "baud1200" << 1200;
        QTest::newRow("2400") << "baud2400" << 2400;
        QTest::newRow("9600") << "baud9600" << 9600;
        QTest::newRow("19200") << "baud19200" << 19200;
        QTest::newRow("38400") << "baud38400" << 38400;
        QTest::newRow("57600") << "baud57600" << 57600;
        QTest::newRow("115200") << "baud115200" << 115200;
        QTest::newRow("230400") << "baud230400" << 230400;
        QTest::newRow("460800") << "baud460800" << 460800;
        QTest::newRow("921600") << "baud921600" << 921600;
    }
    void baud_items() {
        QFETCH(QString, name);
        QFETCH(int, rate);
        MainWindow& w = window();
        // A new window already shows 38400. Moving to 1200 first makes sure that it is the item's
        // click which brings 38400 back.
        if (rate == 38400)
            menuOf(w).baudAction(1200)->trigger();
        QAction* item = w.findChild<QAction*>(name);
        QVERIFY(item);
        item->trigger();
        QCOMPARE(controlsOf(w).comBaudLabel->text(), QString::number(rate));
        // Choosing a rate shows in the label alone; the item must not gain a tick.
        QVERIFY(!item->isChecked());
    }

    // Start-up with no settings file and no unit: the version, the fallback's status text and
    // disabled script button, the status lights switched on; shown again, nothing reruns.
    void start_up_runs_once() {
        // The invalid rate makes each reading of the settings audible as one message, so the
        // length of messages_ counts the readings.
        writeSettings(settingsFile({{2, "99"}}, 2)); // an invalid rate: one message per reading
        MainWindow& w = window();
        SplashWindow splash(&w, nullptr, std::nullopt, &clock_);
        splash.show();
        w.setSplashWindow(&splash);
        // Building the window and setting the splash must not start anything: the number is still
        // absent until the window is shown.
        QCOMPARE(controlsOf(w).versionLabel->text(), QStringLiteral("Version : "));
        showAndStart(w);
        QVERIFY(!splash.isVisible());
        QCOMPARE(messages_,
                 QStringList{QStringLiteral("Error! Baud Rate set in INI file is invalid!")});
        QCOMPARE(w.statusText(), QStringLiteral("Unable to open Hardware through COM ports. Select "
                                                "new COM port before proceeding"));
        QVERIFY(!controlsOf(w).pickButton->isEnabled());
        QVERIFY(!automaticEndTimerOf(w).isActive());

        // Both ways to a second start are tried, another show event and a direct startUp(). The
        // message count staying at 1 proves that neither read the settings again.
        w.hide();
        w.show();
        QCoreApplication::processEvents();
        w.startUp();
        QCOMPARE(messages_.size(), 1);
        QVERIFY(exits_.isEmpty());
    }

    // The splash stays on top of every window: a message steps it aside first, or the box would
    // lie hidden under it, unanswerable.
    // The window decides its buttons, cursor, labels, lamps and the "RS232 Config" menu from
    // what the engine tells it happened.
    void follows_what_the_engine_tells() {
        // No engine runs here: the test itself makes the calls the engine would make, on a window
        // that is not shown, and looks at what each one changes.
        MainWindow& w = window();
        const MainControls c = controlsOf(w);
        QAction* const config = menuOf(w).configMenu->menuAction();

        w.scriptReadyChanged(false);
        QVERIFY(!c.pickButton->isEnabled());
        QVERIFY(!c.uploadButton->isEnabled());
        w.scriptReadyChanged(true);
        QVERIFY(c.pickButton->isEnabled());
        QVERIFY(c.uploadButton->isEnabled());

        // Busy twice is one wait cursor, taken back once idle.
        w.busyChanged(true);
        w.busyChanged(true);
        // Qt keeps override cursors on a stack. If each busyChanged(true) had pushed one, the
        // single busyChanged(false) below would leave a wait cursor behind.
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        w.busyChanged(false);
        QVERIFY(QApplication::overrideCursor() == nullptr);

        w.operationChanged(true);
        QVERIFY(!config->isEnabled());
        w.operationChanged(false);
        QVERIFY(config->isEnabled());

        // The menu is out of sight while the progress window shows an upload.
        ProgressWindow progress;
        w.setProgressWindow(&progress);
        // 4500 bytes with a maximum of 3 is an upload of three steps; position 2 must reach the
        // progress bar unchanged.
        ProgressFacts facts;
        facts.blockName = QStringLiteral("app.bin");
        facts.fileSize = 4500;
        facts.maximum = 3;
        w.progressShown(facts);
        QVERIFY(!config->isVisible());
        QVERIFY(progress.isVisible());
        facts.position = 2;
        w.progressStepped(facts);
        QCOMPARE(partsOf(progress).progressBar->value(), 2);
        w.progressHidden();
        QVERIFY(config->isVisible());
        QVERIFY(!progress.isVisible());
        // This progress window ends with the test function, while the main window lives until
        // cleanup(), so the borrowed pointer is taken back first.
        w.setProgressWindow(nullptr);

        // The COM number is the port in use, never one being tried; the rate is the line's.
        w.portChanged({2, QStringLiteral("/dev/ttyS1"), 9600, 10, PortUse::Changed});
        // Port 2 is only reported as changed, so the number stays "None" while the rate already
        // moves to 9600. The two labels follow different rules.
        QCOMPARE(c.comNumberLabel->text(), QStringLiteral("None"));
        QCOMPARE(c.comBaudLabel->text(), QStringLiteral("9600"));
        w.portChanged({2, QStringLiteral("/dev/ttyS1"), 19200, 10, PortUse::InUse});
        QCOMPARE(c.comNumberLabel->text(), QStringLiteral("2"));
        QCOMPARE(c.comBaudLabel->text(), QStringLiteral("19200"));
        // Port 1 is being tried while port 2 was last in use: the label must keep the 2. Only
        // PortUse::NoneChosen, in the next call, brings "None" back.
        w.portChanged({1, QStringLiteral("/dev/ttyS0"), 19200, 10, PortUse::Changed});
        QCOMPARE(c.comNumberLabel->text(), QStringLiteral("2"));
        w.portChanged({0, QString(), 19200, 10, PortUse::NoneChosen});
        QCOMPARE(c.comNumberLabel->text(), QStringLiteral("None"));

        // The values stand for CTS, DCD, RXD and TXD in that order. The second call is the exact
        // opposite of the first, so each lamp is seen both lit and dark.
        w.lightsChanged({true, false, true, false});
        QCOMPARE((QList<bool>{c.ctsLight->lit(), c.dcdLight->lit(), c.rxdLight->lit(),
                              c.txdLight->lit()}),
                 (QList<bool>{true, false, true, false}));
        w.lightsChanged({false, true, false, true});
        QCOMPARE((QList<bool>{c.ctsLight->lit(), c.dcdLight->lit(), c.rxdLight->lit(),
                              c.txdLight->lit()}),
                 (QList<bool>{false, true, false, true}));
    }

    void message_shows_above_the_splash() {
        MainWindow& w = window();
        SplashWindow splash(&w, nullptr, std::nullopt, &clock_);
        splash.show();
        w.setSplashWindow(&splash);
        // Begins as true, so the test also fails if the message function is not called at all.
        bool splashShown = true;
        // Looks at the splash from inside the message, the one moment that counts: hiding it after
        // the box is answered would be too late.
        w.messageBox = [&](const QString&) { splashShown = splash.isVisible(); };
        w.showMessage(QStringLiteral("Error! Baud Rate set in INI file is invalid!"),
                      flash::MessageKind::Error);
        QVERIFY(!splashShown);
        // The splash is local to this test and ends before the window does, so the window must let
        // go of it.
        w.setSplashWindow(nullptr);
    }

    void automatic_without_unit_exits() {
        // Position 6 names the script and position 8 the mode. The script is not written to the
        // directory: without a unit the run ends before it is needed, and the one expected message
        // is about the port.
        writeSettings(settingsFile({{6, "auto.sld"}, {8, "Automatic"}}, 8));
        MainWindow& w = window();
        showAndStart(w);
        QCOMPARE(messages_, QStringList{QStringLiteral(
                                "Error!! COM port communication failed. Please check RS232 "
                                "connection/INI settings. Exiting application")});
        // The exit may come from the event loop some time after the message, so it is waited for.
        // The status is 0 although the communication failed.
        QTRY_COMPARE(exits_, QList<int>{0});
        // The window must already be out of sight when the process is told to end.
        QVERIFY(!visibleAtExit_);
    }

    void close_without_upload_asks_nothing() {
        MainWindow& w = window();
        showAndStart(w);
        // With 0 tries there is one look at the next turn of the event loop. Should a box appear
        // after all, Yes answers it, so the test fails on box->seen and does not hang.
        const auto box = answerNextBox(QMessageBox::Yes, 0);
        QVERIFY(w.close());
        QCoreApplication::processEvents(); // the look for a box is done
        QVERIFY(!box->seen);
        // An ordinary close goes through the accepted close event and tells the engine to end;
        // endProcess is kept for other exits.
        QVERIFY(exits_.isEmpty());
        QVERIFY(engineOf(w).ending());
    }

    void close_during_upload_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("No keeps running") << QMessageBox::No << false;
        QTest::newRow("Yes ends at once") << QMessageBox::Yes << true;
    }
    // The operator closes the window while the upload's blocks go out.
    void close_during_upload() {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, closed);
        // Null until the progress window first shows, so it also marks whether the question has
        // been put.
        std::shared_ptr<BoxSeen> box;
        bool visibleAfterAnswer = true;
        MainWindow* started = windowOnUnit([&] {
            // Should the progress window show again, the question must not be asked a second time.
            if (box)
                return;
            // The answer is arranged before the exit item is triggered, because trigger() does not
            // return until the modal box has been answered.
            box = answerNextBox(answer);
            menuOf(window()).exitAction->trigger();
            visibleAfterAnswer = window().isVisible();
        });
        QVERIFY(started);
        MainWindow& w = *started;
        // The click runs the whole script, with the event loop turning during the upload, so the
        // function above is called inside it. When the click returns the upload has ended or been
        // cut short, and the results can be compared directly.
        controlsOf(w).pickButton->click();

        QVERIFY(box && box->seen);
        QCOMPARE(box->caption, QStringLiteral("Loader GUI : Confirm Exit"));
        QCOMPARE(box->text, QStringLiteral("File upload in progress.\nAre you sure you want to "
                                           "cancel upload and exit the application?"));
        QCOMPARE(visibleAfterAnswer, !closed);
        QCOMPARE(exits_, closed ? QList<int>{0} : QList<int>{});
        // For the answer No there was no exit and the flag is still false from init(), so this
        // line tells something only for Yes.
        QVERIFY(!visibleAtExit_); // outside AUTOMATIC mode the window goes before the process
        QCOMPARE(engineOf(w).ending(), closed);
        // No: the upload went on to its end.
        if (!closed) {
            // One upload with the complete image shows that the question, asked in the middle of
            // the blocks, neither restarted the upload nor damaged it.
            QCOMPARE(unit_->uploads().size(), 1);
            QCOMPARE(unit_->image(1), image_);
        }
    }

    void pick_cancelled_changes_nothing() {
        MainWindow& w = window();
        // An empty path is what a cancelled file dialog gives.
        w.pickScriptFile = [] { return QString(); };
        w.setStatusText(QStringLiteral("before"));
        controlsOf(w).pickButton->click();
        QCOMPARE(w.statusText(), QStringLiteral("before"));
        // The current path comes back with symbolic links resolved, and a temporary directory may
        // be reached through one, so the canonical form is compared.
        QCOMPARE(QDir::currentPath(), QDir(dir_->path()).canonicalPath());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // Picking a script: its folder becomes the current one, it runs under the busy cursor, and
    // the arrow comes back with the buttons enabled.
    void pick_runs_script_in_its_folder() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("scripts")));
        const QString folder = QDir(dir_->path()).canonicalPath() + QStringLiteral("/scripts");
        const QString path = folder + QStringLiteral("/show.sld");
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script needs no unit, just a comment line and one message, so the test can run
        // without a port and still has a moment at which to look at the cursor.
        script.write("; a message only\n_DM \"Picked\"\n");
        // Closing writes the buffered text out, so the loader reads the complete script.
        script.close();

        MainWindow& w = window();
        w.pickScriptFile = [&] { return path; };
        bool busyDuringRun = false;
        // Takes the place of the function set in window() but still fills messages_. The cursor is
        // looked at from inside the message, while the script is running; after the click it is
        // too late.
        w.messageBox = [&](const QString& text) {
            messages_ << text;
            busyDuringRun = QApplication::overrideCursor() &&
                            QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        };
        controlsOf(w).pickButton->click();

        QCOMPARE(messages_, QStringList{QStringLiteral("Picked")});
        QVERIFY(busyDuringRun);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(QDir::currentPath(), folder);
        QCOMPARE(w.statusText(), QStringLiteral("SUCCESS. Reading script file complete"));
        QVERIFY(controlsOf(w).pickButton->isEnabled());
    }

    void visible_menu_twice() {
        MainWindow& w = window();
        menuOf(w).terminalVisibleAction->trigger();
        QVERIFY(!menuOf(w).terminalVisibleAction->isChecked());
        // 139 = 120 + 19: with the pane hidden the area ends just below the status line, which
        // moves up to 120, where the pane begins.
        QCOMPARE(w.centralWidget()->height(), 139);
        // The status line stays at the bottom, over the pane's top edge.
        QCOMPARE(controlsOf(w).infoBar->geometry(), QRect(0, 120, 527, 19));
        QCOMPARE(controlsOf(w).terminalPane->geometry(), QRect(16, 120, 497, 273));
        menuOf(w).terminalVisibleAction->trigger();
        QVERIFY(menuOf(w).terminalVisibleAction->isChecked());
        // After hiding and showing the pane the area is 420 high, four pixels more than the 416 of
        // a new window. The status line then starts at 401, as 401 + 19 = 420.
        QCOMPARE(w.centralWidget()->size(), QSize(527, 420));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(controlsOf(w).infoBar->geometry(), QRect(0, 401, 527, 19));
    }

    void terminal_settings_data() {
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("background");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("height");
        QTest::addColumn<QColor>("backgroundColour");
        QTest::addColumn<QColor>("textColour");
        // The colours expected wherever the settings give no usable value: black behind silver
        // text.
        const QColor black(0, 0, 0), silver(192, 192, 192);
        QTest::newRow("hidden") << QByteArray("0") << QByteArray() << QByteArray() << 139 << black
                                << silver;
        // A value without digits counts as 0 and hides the pane, whereas a missing value, as in
        // the last two rows, leaves it shown.
        QTest::newRow("no digits hide")
            << QByteArray("no") << QByteArray() << QByteArray() << 139 << black << silver;
        // Settings that show the pane leave the height alone; the step to 420 comes from the menu
        // item.
        QTest::newRow("shown stays 416")
            << QByteArray("1") << QByteArray() << QByteArray() << 416 << black << silver;
        QTest::newRow("green text") << QByteArray("1") << QByteArray("0") << QByteArray("3") << 416
                                    << black << QColor(0, 128, 0);
        // A value other than 0, here 2, shows the pane too. The colours are numbered alike for
        // background and text: 4 gives blue and 2 gives red, and across the rows 1 is black, 3
        // green and 5 white.
        QTest::newRow("red on blue") << QByteArray("2") << QByteArray("4") << QByteArray("2") << 416
                                     << QColor(0, 0, 255) << QColor(255, 0, 0);
        QTest::newRow("white, black text") << QByteArray() << QByteArray("5") << QByteArray("1")
                                           << 416 << QColor(255, 255, 255) << black;
        // -1 lies below the numbered colours and 6 above them. Both fall back to the default, and
        // no message is expected for them.
        QTest::newRow("out of range")
            << QByteArray() << QByteArray("-1") << QByteArray("6") << 416 << black << silver;
    }
    void terminal_settings() {
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, background);
        QFETCH(QByteArray, text);
        QFETCH(int, height);
        QFETCH(QColor, backgroundColour);
        QFETCH(QColor, textColour);
        QMap<int, QByteArray> values;
        // A null QByteArray means that the row leaves this position without a value. It is then
        // written as a line without '=', so the later positions keep their places.
        if (!shown.isNull())
            values[20] = shown;
        if (!background.isNull())
            values[21] = background;
        if (!text.isNull())
            values[22] = text;
        writeSettings(settingsFile(values, 22));

        MainWindow& w = window();
        // Called directly, without showing the window, so the settings are applied with no search
        // for the unit and no port opened.
        w.applySettings();
        QVERIFY(messages_.isEmpty());
        QCOMPARE(w.centralWidget()->height(), height);
        // 139 is the height of the hidden state alone, so it also tells whether the menu item
        // should be ticked.
        QCOMPARE(menuOf(w).terminalVisibleAction->isChecked(), height != 139);
        QCOMPARE(controlsOf(w).terminalPane->backgroundColor(), backgroundColour);
        QCOMPARE(controlsOf(w).terminalPane->textColor(), textColour);
    }

    void colour_menus_default() {
        MainWindow& w = window();
        menuOf(w).backgroundAction(flash::TerminalColour::Green)->trigger();
        QCOMPARE(controlsOf(w).terminalPane->backgroundColor(), QColor(0, 128, 0));
        menuOf(w).textColourAction(flash::TerminalColour::White)->trigger();
        QCOMPARE(controlsOf(w).terminalPane->textColor(), QColor(255, 255, 255));
        // Both colours were changed first, so this shows that Default returns to fixed colours and
        // does not merely leave things as they are.
        menuOf(w).backgroundAction(flash::TerminalColour::Default)->trigger();
        menuOf(w).textColourAction(flash::TerminalColour::Default)->trigger();
        QCOMPARE(controlsOf(w).terminalPane->backgroundColor(), QColor(0, 0, 0));
        QCOMPARE(controlsOf(w).terminalPane->textColor(), QColor(192, 192, 192));
    }

    void terminal_font_dialog() {
        MainWindow& w = window();
        menuOf(w).textColourAction(flash::TerminalColour::Green)->trigger();
        const QFont start = controlsOf(w).terminalPane->terminalFont();
        TerminalLook offered;
        // Stands in for the font dialog: it notes what the dialog would open with and returns
        // nothing, as a cancelled dialog does. The pane's font must then be unchanged.
        w.chooseFont = [&](const TerminalLook& current) -> std::optional<TerminalLook> {
            offered = current;
            return std::nullopt;
        };
        menuOf(w).terminalFontsAction->trigger();
        QCOMPARE(offered.font, start);
        // The text was made green above, so this shows that the dialog is offered the pane's
        // present colour and not the default.
        QCOMPARE(offered.colour, QColor(0, 128, 0));
        QCOMPARE(controlsOf(w).terminalPane->terminalFont(), start);

        QFont chosen(QStringLiteral("Monospace"));
        chosen.setPixelSize(20);
        chosen.setBold(true);
        // This time the dialog is accepted, and both the font and the colour it returns must reach
        // the pane.
        w.chooseFont = [&](const TerminalLook&) -> std::optional<TerminalLook> {
            return TerminalLook{chosen, QColor(255, 0, 0)};
        };
        menuOf(w).terminalFontsAction->trigger();
        QCOMPARE(controlsOf(w).terminalPane->terminalFont(), chosen);
        QCOMPARE(controlsOf(w).terminalPane->textColor(), QColor(255, 0, 0));
    }

    // The font dialog itself: it opens on the pane's face (as the system draws it) and colour;
    // OK without a change gives the pane's font back exactly; the effects and the colour are
    // chosen in it.
    void font_dialog_opens_on_the_pane_data() {
        QTest::addColumn<bool>("underline");
        QTest::addColumn<bool>("strikeOut");
        QTest::addColumn<QString>("colourName");
        QTest::newRow("OK without a change") << false << false << QString();
        QTest::newRow("underline, red") << true << false << QStringLiteral("Red");
        QTest::newRow("strike-out, navy") << false << true << QStringLiteral("Navy");
    }
    void font_dialog_opens_on_the_pane() {
        QFETCH(bool, underline);
        QFETCH(bool, strikeOut);
        QFETCH(QString, colourName);
        const QFont paneFont = flash::TerminalWidget::defaultFont();
        const QColor silver(192, 192, 192);
        TerminalFontDialog dialog({paneFont, silver});

        // The picker can list only faces the system has, so its family is compared with QFontInfo,
        // which tells the face really used, and not with the name the pane asks for.
        const QFont shown = dialog.fontPicker()->currentFont();
        QCOMPARE(shown.family(), QFontInfo(paneFont).family());
        QCOMPARE(shown.pointSize(), 9); // 12 pixels at 96 dpi
        QVERIFY(!shown.bold() && !shown.italic());
        QCOMPARE(dialog.colourBox()->currentText(), QStringLiteral("Silver"));
        QCOMPARE(dialog.colourBox()->currentData().value<QColor>(), silver);

        QFont picked = shown;
        picked.setUnderline(underline);
        picked.setStrikeOut(strikeOut);
        // In the first row this sets the very font that is already shown, so even a picker that
        // was written to must count as unchanged.
        dialog.fontPicker()->setCurrentFont(picked);
        if (!colourName.isEmpty())
            dialog.colourBox()->setCurrentIndex(dialog.colourBox()->findText(colourName));
        dialog.buttons()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // The expected font starts from the pane's own font, not from the picked one: choosing an
        // effect must not swap the family or turn 12 pixels into a size in points.
        QFont expected = paneFont;
        if (underline)
            expected.setUnderline(true);
        if (strikeOut)
            expected.setStrikeOut(true);
        const TerminalLook look = dialog.look();
        QCOMPARE(look.font, expected);
        // The name asked for survives even where the picker showed another face in its place.
        QCOMPARE(look.font.family(), QStringLiteral("Courier New"));
        QCOMPARE(look.font.pixelSize(), 12);
        QCOMPARE(look.colour,
                 colourName.isEmpty() ? silver : dialog.colourBox()->currentData().value<QColor>());
    }

    void font_dialog_other_face_and_custom_colour() {
        // A colour that has no name in the box; it must appear as "Custom" and come back
        // unchanged.
        const QColor odd(12, 34, 56);
        TerminalFontDialog dialog({flash::TerminalWidget::defaultFont(), odd});
        QCOMPARE(dialog.colourBox()->currentText(), QStringLiteral("Custom"));
        QFont other = dialog.fontPicker()->currentFont();
        // A new size is a real change of font, so look() now takes the picker's face and its size
        // in points, in contrast to the effects in the test above, which keep the pane's font.
        other.setPointSize(14);
        dialog.fontPicker()->setCurrentFont(other);
        const TerminalLook look = dialog.look();
        QCOMPARE(look.font.pointSize(), 14);
        QCOMPARE(look.font.family(), QFontInfo(flash::TerminalWidget::defaultFont()).family());
        QCOMPARE(look.colour, odd);
    }

    // With the pane out of sight the status line lies over the pane's top edge: it paints its
    // own background there, so its text stays readable on the black pane.
    void status_line_readable_with_the_pane_hidden() {
        MainWindow& w = window();
        w.show();
        // The window has to be on the screen, with its parts laid out, before a picture of it says
        // anything.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        menuOf(w).terminalVisibleAction->trigger();
        // Without text there are no dark letters in the line, so a black pixel can only come from
        // the pane beneath.
        w.setStatusText(QString());
        QCoreApplication::processEvents();
        // The picture is of the central widget, the same area in which the status line's geometry
        // is given, so the rectangle can be used on it directly.
        const QImage image = w.centralWidget()->grab().toImage();
        const QRect line = controlsOf(w).infoBar->geometry();
        const QColor face = controlsOf(w).infoBar->palette().color(QPalette::Window);
        int black = 0;
        for (int x = line.left(); x <= line.right(); ++x)
            for (int y = line.top(); y <= line.bottom(); ++y)
                if (image.pixelColor(x, y) == QColor(0, 0, 0))
                    ++black;
        QCOMPARE(black, 0);
        // No black is not enough: the middle of the line must have the window colour of its own
        // palette.
        QCOMPARE(image.pixelColor(line.center()), face);
        QVERIFY(controlsOf(w).infoBar->isVisible());
    }

    void window_icon_from_the_artwork() {
        MainWindow& w = window();
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(!w.windowIcon().availableSizes().isEmpty());
        QVERIFY(!loaderIcon().pixmap(32, 32).toImage().isNull());
    }

    // With no port chosen a key goes nowhere, and nothing is sent once one is open again.
    void backspace_with_port_closed_sends_nothing() {
        MainWindow* started = windowOnLine();
        QVERIFY(started);
        MainWindow& w = *started;
        menuOf(w).noPortAction->trigger();
        QCOMPARE(controlsOf(w).comNumberLabel->text(), QStringLiteral("None"));
        // 8 is the code of backspace, the key that sends three bytes when a port is open.
        w.sendTypedKey(8);
        // Something not arriving cannot be waited for, so stray bytes get 50 ms to show up before
        // the line is found empty.
        QTest::qWait(50);
        QCOMPARE(line_->received(), QByteArray());
    }

    void backspace_with_port_open_sends_bs_space_bs() {
        MainWindow* started = windowOnLine();
        QVERIFY(started);
        MainWindow& w = *started;
        QTest::keyClick(controlsOf(w).terminalPane, Qt::Key_Backspace);
        // The bytes may arrive one at a time, so the test waits for three before comparing. They
        // step back, overwrite the character with a blank and step back again.
        QTRY_VERIFY(line_->received().size() >= 3);
        QCOMPARE(line_->received(), QByteArray("\b \b"));
        // Any other key goes out as it is.
        QTest::keyClick(controlsOf(w).terminalPane, 'a');
        QTRY_COMPARE(line_->received(), QByteArray("\b \ba"));
    }

    // While an upload holds the line (from its header line to the end of its prompt recovery)
    // keys typed into the terminal pane, backspace included, do not reach the unit: typed while
    // the blocks go out they would land in the image, and the unit stores the file's bytes alone.
    void typed_keys_held_back_while_an_upload_holds_the_line() {
        int typed = 0;
        MainWindow* started = windowOnUnit([&] {
            // Runs from the event loop while click() below is still busy with the upload, so the
            // keys really are typed between the blocks.
            TerminalWidget* pane = controlsOf(window()).terminalPane;
            QTest::keyClicks(pane, QStringLiteral("x1"));
            QTest::keyClick(pane, Qt::Key_Backspace);
            QTest::keyClick(pane, Qt::Key_Return);
            ++typed;
        });
        QVERIFY(started);
        MainWindow& w = *started;
        controlsOf(w).pickButton->click();
        // Proves that the keys were typed, and once. Without it the test would also pass if the
        // progress window had not shown.
        QCOMPARE(typed, 1);
        QCOMPARE(messages_, QStringList());
        QCOMPARE(unit_->uploads().size(), 1);
        QVERIFY(unit_->uploads().first().ok);
        // A single key that got through would change or lengthen the stored bytes, so equality
        // with the image is the actual proof.
        QCOMPARE(unit_->image(1), image_);
    }

    // A pseudo-terminal has no modem lines: CTS reads asserted, DCD low. The status lights,
    // switched on by the start-up, follow the port opened after its search, CTS on the first
    // of them, and go out when the port closes.
    void lights_follow_the_port() {
        MainWindow* started = windowOnLine();
        QVERIFY(started);
        MainWindow& w = *started;
        // The lamps follow the port with some delay, both when it opens and when it closes, so
        // each change is waited for. DCD can be checked at once because it must stay dark.
        QTRY_VERIFY(controlsOf(w).ctsLight->lit());
        QVERIFY(!controlsOf(w).dcdLight->lit());
        menuOf(w).noPortAction->trigger();
        QTRY_VERIFY(!controlsOf(w).ctsLight->lit());
    }
};

// Creates the application object and runs the private slots as tests. The moc file is included
// below it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
