// The console runner with a script that sets control lines (_SL): its trace and its record
// (--log) of each line set, and its failure, exit status 1, on a port whose device has no lines
// (the simulated unit's pseudo-terminal, a raw TCP port), with the message that names the device
// and the line. The device servers are played by the test (tests/link/DeviceServer.h).

#include "DeviceServer.h"
#include "EngineFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

QTEST_GUILESS_MAIN(tst_clilines)
#include "tst_clilines.moc"
