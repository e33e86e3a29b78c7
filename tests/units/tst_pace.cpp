// The pace an upload's progress shows: the bytes the port took a second, never above what the
// line carries (a pseudo-terminal or a driver's buffer takes the first bytes at once), and the
// time left counted at the rate shown. The rule on its own, the texts of the progress line and of
// a unit's live line, and the real runner against a paced unit.

#include "EngineFixture.h"

#include "core/ConsoleText.h"
#include "core/Numbers.h"
#include "units/UnitTally.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace flash;
using namespace flash::test;

class tst_pace : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void bitsPerCharacter_data();
    void bitsPerCharacter();
    void uploadPace_data();
    void uploadPace();
    void progressText_data();
    void progressText();
    void unitLine_data();
    void unitLine();
    void runnerAgainstAPacedUnit();
};

void tst_pace::bitsPerCharacter_data() {
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<bool>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("bits");
    QTest::addColumn<double>("bytesPerSecondAt115200");
    QTest::newRow("8N1") << 8 << false << 1 << 10 << 11520.0;
    QTest::newRow("7E1") << 7 << true << 1 << 10 << 11520.0;
    QTest::newRow("8E2") << 8 << true << 2 << 12 << 9600.0;
    QTest::newRow("5N1") << 5 << false << 1 << 7 << 115200.0 / 7;
}

void tst_pace::bitsPerCharacter() {
    QFETCH(int, dataBits);
    QFETCH(bool, parity);
    QFETCH(int, stopBits);
    QFETCH(int, bits);
    QFETCH(double, bytesPerSecondAt115200);
    QCOMPARE(flash::bitsPerCharacter(dataBits, parity, stopBits), bits);
    QCOMPARE(lineBytesPerSecond(115200, bits), bytesPerSecondAt115200);
    QCOMPARE(lineBytesPerSecond(0, bits), 0.0);
    QCOMPARE(lineBytesPerSecond(115200, 0), 0.0);
}

void tst_pace::uploadPace_data() {
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("line"); // bytes a second; 0: not known
    QTest::addColumn<bool>("known");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("atLineRate");
    QTest::addColumn<qint64>("secondsLeft");
    const double at115200 = 11520.0;
    QTest::newRow("nothing sent yet")
        << 0LL << 307228LL << 500LL << at115200 << false << 0.0 << false << 0LL;
    QTest::newRow("no time passed")
        << 2000LL << 307228LL << 0LL << at115200 << false << 0.0 << false << 0LL;
    QTest::newRow("below the line")
        << 10000LL << 30000LL << 1000LL << at115200 << true << 10000.0 << false << 2LL;
    QTest::newRow("exactly the line")
        << 11520LL << 23040LL << 1000LL << at115200 << true << 11520.0 << false << 1LL;
    // The demo at 115200: the pseudo-terminal took the first tenth in 1.67 s (18.7 KiB/s).
    QTest::newRow("buffer filled faster than the line")
        << 32000LL << 307228LL << 1670LL << at115200 << true << 11520.0 << true << 24LL;
    QTest::newRow("a small file the buffer takes whole")
        << 2700LL << 2700LL << 100LL << at115200 << true << 11520.0 << true << 0LL;
    QTest::newRow("8E2 at 9600") << 2000LL << 3000LL << 1000LL << 800.0 << true << 800.0 << true
                                 << 1LL;
    QTest::newRow("line not known: as measured")
        << 32000LL << 307228LL << 1670LL << 0.0 << true << 32000 * 1000.0 / 1670 << false << 14LL;
}

void tst_pace::uploadPace() {
    QFETCH(qint64, sent);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, line);
    QFETCH(bool, known);
    QFETCH(double, rate);
    QFETCH(bool, atLineRate);
    QFETCH(qint64, secondsLeft);
    const UploadPace pace = flash::uploadPace(sent, total, elapsedMs, line);
    QCOMPARE(pace.known, known);
    if (!known)
        return;
    QCOMPARE(pace.bytesPerSecond, rate);
    QCOMPARE(pace.atLineRate, atLineRate);
    QCOMPARE(pace.secondsLeft, secondsLeft);
    if (line > 0)
        QVERIFY(pace.bytesPerSecond <= line);
}

void tst_pace::progressText_data() {
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("before the first block")
        << 0LL << 0LL << 11520.0 << QStringLiteral("demo.bin: 0 of 307228 bytes (0%)");
    QTest::newRow("measured")
        << 124000LL << 11500LL << 11520.0
        << QStringLiteral("demo.bin: 124000 of 307228 bytes (40%), 10.5 KiB/s, 17 s left");
    // 11.25 KiB/s is shown as 11.2: a rate is cut to its tenth, never rounded up past the line.
    QTest::newRow("above the line: the line's rate")
        << 32000LL << 1670LL << 11520.0
        << QStringLiteral(
               "demo.bin: 32000 of 307228 bytes (10%), 11.2 KiB/s (line rate), 24 s left");
    QTest::newRow("line not known")
        << 32000LL << 1670LL << 0.0
        << QStringLiteral("demo.bin: 32000 of 307228 bytes (10%), 18.7 KiB/s, 14 s left");
}

void tst_pace::progressText() {
    QFETCH(qint64, sent);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, line);
    QFETCH(QString, text);
    QCOMPARE(flash::progressText(QStringLiteral("demo.bin"), sent, 307228, elapsedMs, line), text);
}

void tst_pace::unitLine_data() {
    QTest::addColumn<QByteArray>("begin");
    QTest::addColumn<QString>("rate"); // what the unit's line shows once a tenth has gone
    QTest::newRow("the line in the record")
        << QByteArray(R"({"event":"upload-begin","file":"/x/app.bin","size":300000,)"
                      R"("baud":115200,"bits":10})")
        << QStringLiteral(", 11.2 KiB/s (line rate), ");
    QTest::newRow("8E2 at 9600")
        << QByteArray(R"({"event":"upload-begin","file":"/x/app.bin","size":300000,)"
                      R"("baud":9600,"bits":12})")
        << QStringLiteral(", 0.7 KiB/s (line rate), ");
    // A record without the line (a runner of an earlier version): the rate as measured.
    QTest::newRow("no line in the record")
        << QByteArray(R"({"event":"upload-begin","file":"/x/app.bin","size":300000})")
        << QStringLiteral(" KiB/s, ");
}

void tst_pace::unitLine() {
    QFETCH(QByteArray, begin);
    QFETCH(QString, rate);
    // The runner of many units counts from the records: a tenth that arrives within moments of
    // the upload's begin came faster than any line carries it.
    units::UnitTally tally;
    tally.take(QJsonDocument::fromJson(begin).object());
    QCOMPARE(tally.state, QStringLiteral("app.bin: 0 of 300000 bytes (0%)"));
    QTest::qWait(20);
    tally.take(
        QJsonDocument::fromJson(R"({"event":"progress","percent":10,"bytes":30000})").object());
    QVERIFY2(tally.state.startsWith(QStringLiteral("app.bin: 30000 of 300000 bytes (10%)")),
             qPrintable(tally.state));
    QVERIFY2(tally.state.contains(rate), qPrintable(tally.state));
}

void tst_pace::runnerAgainstAPacedUnit() {
    // 40000 bytes at 115200 8N1: the pseudo-terminal takes the first tenths at once, the line
    // carries 11.25 KiB/s. No rate printed may be above that, and the record names the line.
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "115200"}));
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), testImage(40000));
    const QString script = writeTestFile(dir.filePath(QStringLiteral("up.sld")),
                                         "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x8000\n_LV 1\n_LD\n");
    const QString log = dir.filePath(QStringLiteral("run.jsonl"));
    const CliRun r =
        runCli({"--port", sim.device(), "--baud", "115200", "--log", log, script}, dir.path());
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());

    static const QRegularExpression kRate(
        QStringLiteral(", (\\d+\\.\\d) KiB/s( \\(line rate\\))?, "));
    int rates = 0;
    for (const QByteArray& line : r.out.split('\n')) {
        if (!line.startsWith("Progress: "))
            continue;
        const QRegularExpressionMatch m = kRate.match(QString::fromLocal8Bit(line));
        if (!m.hasMatch())
            continue;
        ++rates;
        QVERIFY2(m.captured(1).toDouble() <= 11.25, line.constData());
    }
    QVERIFY2(rates >= 9, r.out.constData());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject o;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains("\"event\":\"upload-begin\""))
            o = QJsonDocument::fromJson(line).object();
    }
    QCOMPARE(o.value(QStringLiteral("baud")).toInt(), 115200);
    QCOMPARE(o.value(QStringLiteral("bits")).toInt(), 10);
}

QTEST_GUILESS_MAIN(tst_pace)
#include "tst_pace.moc"
