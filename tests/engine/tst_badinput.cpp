// Bad input of every kind: the loader ends cleanly with a clear message or by ignoring what it
// cannot use, never overruns a field, and never sends the unit anything it could flash wrongly.

#include "EngineFixture.h"

#include "core/Settings.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace flash;
using namespace flash::test;

// Feeds hostile scripts and an oversized settings file to the loader and checks that it stays
// within its limits. Each row from scripts_data gives scripts() a script and a text to look for,
// and a fresh harness runs it from its own temporary directory. The same end state is required of
// every row, whatever the script held. hugeSettingsFile goes straight to the settings reader,
// without a harness.
class tst_badinput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void scripts_data();
    void scripts();
    void hugeSettingsFile();
};

void tst_badinput::scripts_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");

    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    QByteArray binary(64 * 1024, Qt::Uninitialized);
    for (char& c : binary)
        c = static_cast<char>(random.bounded(256));
    QTest::newRow("random binary bytes") << binary << QString();
    QTest::newRow("10 MB without a line feed")
        << QByteArray(10 * 1024 * 1024, 'x') << QStringLiteral("SUCCESS");
    QTest::newRow("10 MB command line without a line feed")
        << ("_DM \"" + QByteArray(10 * 1024 * 1024, 'x'))
        << QStringLiteral("Error! Line 1 of script file");
    QTest::newRow("NUL bytes") << QByteArray("_DM \"a\0b\"\n\0\0\0_FI\n", 16)
                               << QStringLiteral("SUCCESS");
    QByteArray many;
    for (int i = 0; i < 5000; ++i)
        many += "_PC \"" + QByteArray(1, static_cast<char>('A' + i % 26)) + "\"\n";
    QTest::newRow("thousands of command lines") << many << QStringLiteral("SUCCESS");
    QByteArray nested;
    // Each prefix is 7 characters and so is the closing _PC command. With a limit of 209 the loop
    // stops at 28 prefixes, 196 characters, and the finished line has 203.
    while (nested.size() + 7 + 7 <= kMaxCommandLine)
        nested += "_CS \"\" ";
    nested += "_PC \"!\"\n";
    QTest::newRow("_CS nested to the line's length") << nested << QStringLiteral("SUCCESS");
    QTest::newRow("_CS nested past the line's length")
        << (QByteArray("_CS \"\" ").repeated(40) + "_FI\n")
        << QStringLiteral("is longer than 209 characters");
    QByteArray bare;
    for (const char* k : {"_SC", "_TC", "_DM", "_DY", "_LP", "_LC", "_LF", "_LA", "_LV", "_LD",
                          "_PC", "_QC", "_CE", "_CS"}) {
        // Four forms per keyword: bare, a lone quote after a space, a quote attached directly, and
        // a trailing space.
        bare += QByteArray(k) + "\n" + k + " \"\n" + k + "\"\n" + k + " \n";
    }
    QTest::newRow("every keyword with its argument missing") << bare << QString();
}

void tst_badinput::scripts() {
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    QTemporaryDir dir;
    EngineHarness h(0.01);
    h.runScript(dir.path(), script);
    QVERIFY(h.reader.nextRow() >= 0 && h.reader.nextRow() < kScriptRows);
    QVERIFY(h.reader.lines().size() <= kScriptRows);
    for (const QByteArray& line : h.reader.lines())
        QVERIFY(line.size() <= kMaxCommandLine);
    QVERIFY(h.upload.done());
    QVERIFY(h.view.buttonsEnabled);
    QVERIFY(!h.comPort.isOpen());
    // An empty message means the row promises no particular text, only the end state checked
    // above.
    if (!message.isEmpty()) {
        const QString shown = h.view.statuses.join(QLatin1Char('|')) + QLatin1Char('|') +
                              h.view.messages.join(QLatin1Char('|'));
        QVERIFY2(shown.contains(message), qPrintable(shown.left(500)));
    }
}

void tst_badinput::hugeSettingsFile() {
    // 100 MB: read in pieces and only as far as position 29.
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("LoaderDefault.ini")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Port=2\nBaud=9600\n");
    const QByteArray chunk(1024 * 1024, 'z');
    for (int i = 0; i < 100; ++i)
        f.write(chunk);
    // Closing flushes the buffered writes before the file is read back by name.
    f.close();
    const LoaderSettings s = readLoaderSettingsFile(f.fileName());
    QCOMPARE(s.configuredPort, std::optional<int>(2));
    QCOMPARE(s.baud, std::optional<int>(9600));
}

QTEST_GUILESS_MAIN(tst_badinput)
#include "tst_badinput.moc"
