// The console runner with a script that sets control lines (_SL): its trace and its record
// (--log) of each line set, and its failure, exit status 1, on a port whose device has no lines
// (the simulated unit's pseudo-terminal, a raw TCP port), with the message that names the device
// and the line. The device servers are played by the test (tests/link/DeviceServer.h).

#include "DeviceServer.h"
#include "EngineFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace flash::test;

namespace {

// The records of the log, in order.
QList<QJsonObject> records(const QString& path) {
    QFile f(path);
    QList<QJsonObject> all;
    if (!f.open(QIODevice::ReadOnly))
        return all;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            all << QJsonDocument::fromJson(line).object();
    }
    return all;
}

QList<QJsonObject> recordsOf(const QList<QJsonObject>& all, const QString& event) {
    QList<QJsonObject> some;
    for (const QJsonObject& o : all) {
        if (o.value(QStringLiteral("event")).toString() == event)
            some << o;
    }
    return some;
}

// A unit behind a device server: every bit of data is answered with the monitor prompt.
ServerPlan promptingServer(bool telnet) {
    ServerPlan plan;
    plan.telnet = telnet;
    plan.reply = [](const QByteArray&) { return QByteArray("\r\n#"); };
    return plan;
}

QProcessEnvironment fastEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.25"));
    return env;
}

} // namespace

class tst_clilines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void linesSetAreTracedAndRecorded();
    void deviceWithoutLinesFails_data();
    void deviceWithoutLinesFails();
    void linesReachTheSimulatedUnit();
};

void tst_clilines::linesSetAreTracedAndRecorded() {
    DeviceServer server(promptingServer(true));
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port());
    QTemporaryDir dir;
    const QString script =
        writeTestFile(dir.filePath(QStringLiteral("reset.sld")),
                      "_SL DTR 0 100\n_SL DTR 1\n_CS \"\" _SL BREAK 50\n_DM \"after\"\n");
    const QString log = dir.filePath(QStringLiteral("run.jsonl"));
    const CliRun r =
        runCli({"--port", url, "--trace", "--log", log, script}, dir.path(), fastEnvironment());
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QCOMPARE(r.lastStatus(), QStringLiteral("SUCCESS. Reading script file complete"));
    const QByteArray device = url.toUtf8();
    qsizetype at = 0;
    for (const QByteArray& line :
         QList<QByteArray>{"Trace: line 1: _SL DTR 0 100", "Trace: DTR dropped on " + device,
                           "Trace: wait 100 ms", "Trace: line 2: _SL DTR 1",
                           "Trace: DTR raised on " + device, "Trace: line 3: _CS \"\" _SL BREAK 50",
                           "Trace: break started on " + device + " for 50 ms",
                           "Trace: break ended after ", "Message: after"}) {
        at = r.out.indexOf(line, at);
        QVERIFY2(at >= 0, ("missing or out of order: " + line + "\n" + r.out).constData());
    }
    QCOMPARE(server.count("\x2c\x05\x09"), 1);
    QCOMPARE(server.count("\x2c\x05\x06"), 1);

    const QList<QJsonObject> lines = recordsOf(records(log), QStringLiteral("line"));
    QCOMPARE(lines.size(), 3);
    const QList<QVariantMap> expected{
        {{"line", "DTR"}, {"level", 0}, {"ms", 100}},
        {{"line", "DTR"}, {"level", 1}, {"ms", 0}},
        {{"line", "BREAK"}, {"ms", 50}},
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVariantMap fields = lines[i].toVariantMap();
        QCOMPARE(fields.take(QStringLiteral("port")).toString(), url);
        fields.remove(QStringLiteral("time"));
        fields.remove(QStringLiteral("event"));
        QCOMPARE(QJsonObject::fromVariantMap(fields), QJsonObject::fromVariantMap(expected[i]));
    }
}

void tst_clilines::deviceWithoutLinesFails_data() {
    QTest::addColumn<bool>("raw"); // a raw TCP port, else the simulated unit's pseudo-terminal
    QTest::addColumn<QString>("reason"); // after the device
    QTest::newRow("pseudo-terminal")
        << false << QStringLiteral("has no DTR line: a pseudo-terminal has no modem lines");
    QTest::newRow("socket://") << true
                               << QStringLiteral("has no DTR line: a raw TCP port leaves the "
                                                 "control lines to the device server (an "
                                                 "rfc2217:// port sets them)");
}

void tst_clilines::deviceWithoutLinesFails() {
    QFETCH(bool, raw);
    QFETCH(QString, reason);
    DeviceServer server(promptingServer(false));
    SimUnit sim;
    QString device;
    if (raw) {
        device = QStringLiteral("socket://127.0.0.1:%1").arg(server.port());
    } else {
        QVERIFY(sim.start());
        device = sim.device();
    }
    QTemporaryDir dir;
    const QString script = writeTestFile(dir.filePath(QStringLiteral("reset.sld")),
                                         "_SL DTR 0 100\n_DM \"not reached\"\n");
    const QString log = dir.filePath(QStringLiteral("run.jsonl"));
    const CliRun r =
        runCli({"--port", device, "--log", log, script}, dir.path(), fastEnvironment());
    QVERIFY2(r.exitCode == 1, (r.out + r.err).constData());
    const QString message =
        QStringLiteral("Error! _SL DTR 0 100: %1 %2. Exiting script.").arg(device, reason);
    QVERIFY2(r.out.contains(("Message: " + message).toUtf8()), r.out.constData());
    QVERIFY2(!r.out.contains("not reached"), r.out.constData());
    QVERIFY2(!r.out.contains("SUCCESS"), r.out.constData());

    const QList<QJsonObject> all = records(log);
    QVERIFY(recordsOf(all, QStringLiteral("line")).isEmpty());
    const QList<QJsonObject> messages = recordsOf(all, QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].value(QStringLiteral("text")).toString(), message);
    QCOMPARE(messages[0].value(QStringLiteral("error")).toBool(), true);
    const QList<QJsonObject> results = recordsOf(all, QStringLiteral("result"));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(results[0].value(QStringLiteral("exit")).toInt(), 1);
    QCOMPARE(results[0].value(QStringLiteral("error")).toString(), message);
}

void tst_clilines::linesReachTheSimulatedUnit() {
    // The simulated unit behind its own RFC 2217 server: a DTR pulse resets it to its monitor,
    // a break puts it into loader mode (a carriage return then finds the loader's prompt), and
    // the upload that follows is stored. Its log of the
    // lines holds the sequence and the lengths the script asked for. On the real clock: the
    // lengths are the point.
    QTemporaryDir dir;
    const QString lineLog = dir.filePath(QStringLiteral("lines.log"));
    SimUnit sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0", "--dtr-resets", "--break-enters-loader",
                       "--program-ms", "200", "--line-log", lineLog}));
    QRegularExpressionMatch listening;
    QDeadlineTimer deadline(5000);
    const QRegularExpression said(QStringLiteral("listening rfc2217 (\\S+)"));
    while (!(listening = said.match(sim.output())).hasMatch() && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY2(listening.hasMatch(), qPrintable(sim.output()));
    const QString url = QStringLiteral("rfc2217://") + listening.captured(1);
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), testImage(3000));
    const QString script = writeTestFile(dir.filePath(QStringLiteral("reset.sld")),
                                         "_SL DTR 0 100\n_SL DTR 1 400\n_SL BREAK 250\n_TC \"^M\"\n"
                                         "_LF img.bin\n_LA 0x08004000\n_LV 1.0 app\n_LD\n");
    const CliRun r = runCli({"--port", url, script}, dir.path());
    QVERIFY2(r.exitCode == 0, (r.out + r.err + sim.output().toUtf8()).constData());
    QTRY_VERIFY_WITH_TIMEOUT(sim.output().contains(QLatin1String("loader by BREAK")), 5000);
    const QString told = sim.output();
    const qsizetype reset = told.indexOf(QLatin1String("reset by DTR"));
    const qsizetype loader = told.indexOf(QLatin1String("loader by BREAK"));
    QVERIFY2(reset >= 0 && loader > reset, qPrintable(told));
    QCOMPARE(sim.image(1), testImage(3000));

    // "MS NAME VALUE", the control lines only.
    QFile f(lineLog);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList changes;
    QList<qint64> at;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && (words[1] == "DTR" || words[1] == "BREAK")) {
            changes << QString::fromLatin1(words[1] + ' ' + words[2]);
            at << words[0].toLongLong();
        }
    }
    QCOMPARE(changes, QStringList({"DTR 0", "DTR 1", "BREAK 1", "BREAK 0"}));
    // The log's times are whole milliseconds, each cut down: a gap of 100 ms may read 99.
    constexpr qint64 kCut = 1;
    QVERIFY2(at[1] - at[0] >= 100 - kCut, qPrintable(QString::number(at[1] - at[0])));
    QVERIFY2(at[2] - at[1] >= 400 - kCut, qPrintable(QString::number(at[2] - at[1])));
    QVERIFY2(at[3] - at[2] >= 250 - kCut, qPrintable(QString::number(at[3] - at[2])));
    qInfo("lines the unit saw (ms since its start):");
    for (qsizetype i = 0; i < changes.size(); ++i)
        qInfo("  %lld %s", static_cast<long long>(at[i]), qPrintable(changes[i]));
}

QTEST_GUILESS_MAIN(tst_clilines)
#include "tst_clilines.moc"
