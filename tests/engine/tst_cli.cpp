// The console runner flash-loader-cli as a shell or a production line sees it: its exit status,
// its status texts and messages, and what it shows of the unit's traffic. COM1 is the simulated
// unit (or nothing), COM2 never exists.

#include "EngineFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace flash::test;

namespace {

CliRun runWithCom1(const QStringList& arguments, const QString& com1, const QString& workDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), com1);
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    return runCli(arguments, workDir, env); // no settings file in workDir
}

const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");

} // namespace

class tst_cli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void exitStatus_data();
    void exitStatus();
    void trafficIsEscaped();
};

void tst_cli::exitStatus_data() {
    // unit: the options of the simulated unit on COM1, or "none" for no device at all.
    QTest::addColumn<QStringList>("unit");
    // The script file's text; a null text writes no file.
    QTest::addColumn<QByteArray>("script");
    // %SCRIPT% stands for the script's path.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastStatus");
    // A line the runner prints (on standard output, or on standard error for exit 2 and 3).
    QTest::addColumn<QString>("printed");

    const QStringList script{"%SCRIPT%"};
    const QStringList version{"--reply", "VER=V1.2.3-ok"};
    QTest::newRow("passing script")
        << version
        << QByteArray("_TC \"LOADR^M\"\n_QC \"VER\"\n_CE \"V1.2.3-ok\" _DM \"right version\"\n")
        << script << 0 << kSuccess << QStringLiteral("Message: right version");
    QTest::newRow("failing _TC") << QStringList{"--no-loader"}
                                 << QByteArray("_TC \"^M\"\n_DM \"not reached\"\n") << script << 1
                                 << QStringLiteral("Reading script file. Please wait....")
                                 << QStringLiteral(
                                        "Message: Error! Unit not in Loader Mode! Exiting script");
    QTest::newRow("stopped by a time-out")
        << QStringList{"--reply", "OK=OK"} << QByteArray("_QC \"OK\"\n_DM \"not reached\"\n")
        << script << 1 << QStringLiteral("Script file reading terminated by user/error(s).")
        << QStringLiteral("Message: Timeout error! RS232 connection failure! Please check "
                          "RS232 connection. Exiting script.");
    QTest::newRow("completed, but an error message was shown")
        << version << QByteArray("_QC \"VER\"\n_CS \"ok\"\n") << script << 1 << kSuccess
        << QStringLiteral("Message: Error! No line found after successful _CS");
    QTest::newRow("script cannot be opened")
        << QStringList{} << QByteArray() << script << 1
        << QStringLiteral("Reading script file. Please wait....")
        << QStringLiteral("Message: Error opening file %SCRIPT% for read.");
    QTest::newRow("usage error: bad rate")
        << QStringList{"none"} << QByteArray("_FI\n") << QStringList{"--baud", "1234", "%SCRIPT%"}
        << 2 << QString() << QStringLiteral("flash-loader-cli: --baud takes one of");
    QTest::newRow("usage error: no script")
        << QStringList{"none"} << QByteArray() << QStringList{} << 2 << QString()
        << QStringLiteral("flash-loader-cli: no script given");
    QTest::newRow("usage error: unknown option")
        << QStringList{"none"} << QByteArray("_FI\n") << QStringList{"--bogus", "%SCRIPT%"} << 2
        << QString() << QStringLiteral("flash-loader-cli: Unknown option 'bogus'.");
    QTest::newRow("no unit answers")
        << QStringList{"--silent"} << QByteArray("_DM \"not reached\"\n") << script << 3
        << QString() << QStringLiteral("flash-loader-cli: no unit answered on COM1 or COM2.");
}

void tst_cli::exitStatus() {
    QFETCH(QStringList, unit);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, lastStatus);
    QFETCH(QString, printed);

    SimUnit sim;
    QString device = QStringLiteral("/nonexistent/tty");
    if (unit != QStringList{"none"}) {
        QVERIFY(sim.start(unit));
        device = sim.device();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.sld"));
    if (!script.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script);
    }
    arguments.replaceInStrings(QStringLiteral("%SCRIPT%"), path);
    printed.replace(QStringLiteral("%SCRIPT%"), path);

    const CliRun r = runWithCom1(arguments, device, dir.path());
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());
    if (!lastStatus.isNull())
        QCOMPARE(r.lastStatus(), lastStatus);
    QVERIFY2(all.contains(printed.toLocal8Bit()), all.constData());
    QVERIFY2(!r.out.contains("not reached"), r.out.constData());
}

void tst_cli::trafficIsEscaped() {
    // A unit's reply with an escape sequence and a bell must not reach the user's terminal raw.
    SimUnit sim;
    QVERIFY(sim.start({"--reply", QStringLiteral("VER=V1\x1b[31mRED\x07\tend")}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.sld"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("_TC \"LOADR^M\"\n_QC \"VER\"\n");
    f.close();

    const CliRun r = runWithCom1({"--show-traffic", path}, sim.device(), dir.path());
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QVERIFY2(r.out.contains("V1\\x1B[31mRED\\x07\tend\n"), r.out.constData());
    for (const char c : r.out) {
        const auto u = static_cast<unsigned char>(c);
        QVERIFY2(u >= 0x20 || u == '\n' || u == '\t', QByteArray::number(u).constData());
    }
}

QTEST_GUILESS_MAIN(tst_cli)
#include "tst_cli.moc"
