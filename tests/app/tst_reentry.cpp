// The window while a script talks to the unit: a port or baud action waits until the script
// has ended, and closing the window in _LD's prompt check starts no upload.

#include "EngineFixture.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "tests/gui/WindowParts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace flash;
using namespace flash::test;

namespace {

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// A scratch folder that is the working directory while it lives, as after a script pick.
class ScratchFolder {
public:
    ScratchFolder() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchFolder() { QDir::setCurrent(old_); }

    // Writes a file into the folder and returns its path (empty when that failed).
    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return file.fileName();
    }

private:
    QTemporaryDir dir_;
    QString old_;
};

} // namespace

class tst_reentry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        installFontSubstitutions();
        isolatePorts();
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void menuActionWaitsForTheScript_data();
    void menuActionWaitsForTheScript();
    void closingInTheUploadPromptCheck();
};

void tst_reentry::menuActionWaitsForTheScript_data() {
    QTest::addColumn<QString>("item");
    QTest::newRow("COM1") << "com1Action";
    QTest::newRow("Search") << "searchAction";
    QTest::newRow("9600") << "baud9600";
}

// A unit that stays at its monitor prompt: _TC must fail, whatever the operator picks from the
// port menu while it waits for the loader prompt.
void tst_reentry::menuActionWaitsForTheScript() {
    QFETCH(QString, item);
    ScratchFolder folder;
    const QString script = folder.write(QStringLiteral("enter.sld"),
                                        "_DM \"start\"\n_TC \"^M\"\n_DM \"in loader mode\"\n");
    QVERIFY(!script.isEmpty());

    SimUnit unit;
    QVERIFY(unit.start({QStringLiteral("--no-loader")}));
    Clock clock;
    clock.setScale(0.05);
    MainWindow form(clock, testPorts());
    QStringList messages;
    bool menuEnabledInScript = true;
    int baudInScript = 0;
    QAction* action = form.findChild<QAction*>(item);
    QVERIFY(action);
    form.messageBox = [&](const QString& text) {
        messages << text;
        menuEnabledInScript = menuOf(form).configMenu->menuAction()->isEnabled();
        baudInScript = controlsOf(form).comBaudLabel->text().toInt();
        // The first events the script lets run are those of _TC's first prompt wait.
        if (text == QLatin1String("start"))
            QTimer::singleShot(0, action, &QAction::trigger);
    };
    form.show();
    QTRY_COMPARE(form.statusText(), QStringLiteral("Established communication on COM 1"));

    form.pickScriptFile = [&] { return script; };
    QString lastWait;
    engineOf(form).setTrace([&lastWait](const QString& line) {
        if (line.startsWith(QLatin1String("wait for prompt ")))
            lastWait = line;
    });
    controlsOf(form).pickButton->click();
    QCOMPARE(messages,
             (QStringList{QStringLiteral("start"),
                          QStringLiteral("Error! Unit not in Loader Mode! Exiting script")}));
    QVERIFY(!menuEnabledInScript);
    QCOMPARE(baudInScript, 38400);
    // The last wait looked for the monitor prompt.
    QVERIFY2(lastWait.startsWith(QLatin1String("wait for prompt '#'")), qPrintable(lastWait));
    // Done once the script has ended.
    QVERIFY(menuOf(form).configMenu->menuAction()->isEnabled());
    if (item == QLatin1String("baud9600")) {
        QTRY_COMPARE(controlsOf(form).comBaudLabel->text(), QStringLiteral("9600"));
    } else {
        QTRY_COMPARE(form.statusText(), QStringLiteral("Established communication on COM 1"));
    }
}

// The window closes while _LD waits for the loader prompt before its header: no header, no
// block and no progress window follow, and no message is shown for the window that is gone.
void tst_reentry::closingInTheUploadPromptCheck() {
    ScratchFolder folder;
    QVERIFY(!folder.write(QStringLiteral("image.bin"), QByteArray(5000, 'u')).isEmpty());
    const QString script =
        folder.write(QStringLiteral("load.sld"),
                     "_LF image.bin\n_LA 0x4000\n_LV v1\n_DM \"go\"\n_LD\n_DM \"after\"\n");
    QVERIFY(!script.isEmpty());

    // The unit answers only its monitor prompt, so the check waits its whole time.
    SimUnit unit;
    QVERIFY(unit.start({QStringLiteral("--no-loader")}));
    Clock clock;
    clock.setScale(0.05);
    MainWindow form(clock, testPorts());
    ProgressWindow progress;
    form.setProgressWindow(&progress);
    ShowCounter progressShows;
    progress.installEventFilter(&progressShows);
    int exits = 0;
    form.endProcess = [&](int) { ++exits; };
    QStringList messages;
    QStringList trace; // what went to the unit ("sent ...") among the rest
    engineOf(form).setTrace([&trace](const QString& line) { trace << line; });
    qsizetype tracedAtClose = -1;
    form.messageBox = [&](const QString& text) {
        messages << text;
        if (text == QLatin1String("go"))
            QTimer::singleShot(0, &form, [&] {
                tracedAtClose = trace.size();
                form.close();
            });
    };
    form.show();
    QTRY_COMPARE(form.statusText(), QStringLiteral("Established communication on COM 1"));

    form.pickScriptFile = [&] { return script; };
    controlsOf(form).pickButton->click();

    QVERIFY(tracedAtClose >= 0);
    QVERIFY(trace.mid(0, tracedAtClose).join(QLatin1Char('\n')).contains(QLatin1String("sent ")));
    QVERIFY(!form.isVisible());
    QCOMPARE(messages, QStringList{QStringLiteral("go")});
    QCOMPARE(progressShows.shows, 0);
    // The port is closed (its lock released) and nothing went to the unit after the close.
    QVERIFY(deviceUnlocked(unit.device()));
    for (const QString& line : trace.mid(tracedAtClose))
        QVERIFY2(!line.startsWith(QLatin1String("sent ")), qPrintable(line));
    QCOMPARE(exits, 0);
    QVERIFY(unit.uploads().isEmpty());
}

QTEST_MAIN(tst_reentry)
#include "tst_reentry.moc"
