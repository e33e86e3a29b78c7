// AUTOMATIC mode end to end: the window reads the settings file, finds the unit, runs the
// configured script and ends through its exit timer with status 0, whatever happened.

#include "EngineFixture.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace flash;
using namespace flash::test;

// Runs the window through a complete automatic run for each data row and compares how it ended
// with what the row expects. A run fills a scratch folder with a settings file, a script and an
// image, starts a simulated unit if the row asks for one, then shows the window and waits for its
// exit status. Two switches make the rows: whether a unit answers, and whether the script named in
// the settings exists. The messageBox and endProcess hooks are set before show(), so messages and
// exit status land in local variables.
class tst_automatic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void automaticRun_data();
    void automaticRun();
};

void tst_automatic::automaticRun_data() {
    QTest::addColumn<bool>("unitPresent");
    QTest::addColumn<bool>("scriptPresent");
    QTest::addColumn<QStringList>("expectedMessages");
    QTest::addColumn<int>("expectedUploads");

    QTest::newRow("unit present: the script runs") << true << true << QStringList() << 1;
    QTest::newRow("unit absent: one message, no script read")
        << false << true
        << QStringList{QStringLiteral("Error!! COM port communication failed. Please check RS232 "
                                      "connection/INI settings. Exiting application")}
        << 0;
    QTest::newRow("script missing: the reader's message")
        << true << false << QStringList{QStringLiteral("Error opening file missing.sld for read.")}
        << 0;
}

void tst_automatic::automaticRun() {
    QFETCH(bool, unitPresent);
    QFETCH(bool, scriptPresent);
    QFETCH(QStringList, expectedMessages);
    QFETCH(int, expectedUploads);

    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // Declared after dir, so it runs first on the way out: the working directory is left before
    // the scratch folder is removed, also when a failed QVERIFY returns early.
    auto restore = qScopeGuard([&] { QDir::setCurrent(old); });

    QFile ini(dir.filePath(QStringLiteral("LoaderDefault.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[Port]\r\nPort=1\r\nBaud=115200\r\nBits=8\r\nParity=0\r\nStop=1\r\n"
                         "Auto= ") +
              (scriptPresent ? "auto.sld" : "missing.sld") + "\r\nFolder=..\r\nMode=Automatic\r\n");
    ini.close();
    // auto.sld is written in every row; the missing-script row differs only in the name the
    // settings file gives.
    QFile script(dir.filePath(QStringLiteral("auto.sld")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("_TC \"^M\"\n_LF image.bin\n_LA 0x4000\n_LV auto\n_LD\n");
    script.close();
    // An odd size cannot be split evenly into blocks of an even size. The bytes run 1, 14, 27 and
    // so on, repeating after 256, so a shifted or swapped piece usually shows.
    QByteArray image(4321, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 13 + 1);
    QFile imageFile(dir.filePath(QStringLiteral("image.bin")));
    QVERIFY(imageFile.open(QIODevice::WriteOnly));
    imageFile.write(image);
    imageFile.close();

    SimUnit unit;
    if (unitPresent)
        QVERIFY(unit.start({QStringLiteral("--program-ms"), QStringLiteral("20")}));

    Clock clock;
    clock.setScale(0.05);
    MainWindow form(clock, testPorts(), readLoaderSettingsFile(ini.fileName()));
    QStringList messages;
    form.messageBox = [&](const QString& text) { messages << text; };
    int exitStatus = -1;
    form.endProcess = [&](int status) { exitStatus = status; };

    form.show();
    // exitStatus starts at -1, so 0 can only come from the endProcess hook.
    QTRY_COMPARE_WITH_TIMEOUT(exitStatus, 0, 120000);
    QVERIFY(form.automaticMode());
    QCOMPARE(messages, expectedMessages);
    QCOMPARE(form.isEnabled(), true);
    // Without a unit nothing is read: the status line still shows its design-time text.
    QCOMPARE(form.statusText(), unitPresent ? QStringLiteral(" ") : QStringLiteral("Info"));
    if (unitPresent) {
        QCOMPARE(unit.uploads().size(), expectedUploads);
        // The missing-script row has a unit but no upload, and first() must not be called on an
        // empty list.
        if (expectedUploads == 1) {
            QVERIFY(unit.uploads().first().ok);
            QCOMPARE(unit.image(1), image);
        }
    }
}

QTEST_MAIN(tst_automatic)
#include "tst_automatic.moc"
