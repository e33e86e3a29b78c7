// A production line's station: flash-loader-cli --station against the simulated unit's fixture,
// where units come and go. Each unit is run once, its verdict and its serial number (the reply
// its script received) are in its records, a failing unit does not stop the station, and a stop
// signal ends it with the tally.

#include "EngineFixture.h"
#include "PtyPair.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>

using namespace flash::test;

namespace {

QProcessEnvironment environment(const QString& clockScale) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), clockScale);
    return env;
}

// The records of the log, in order.
QList<QJsonObject> records(const QString& log) {
    QFile f(log);
    QList<QJsonObject> list;
    if (!f.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            list << QJsonDocument::fromJson(line).object();
    }
    return list;
}

// A station on the fixture's link with a script that asks the unit's serial number and uploads
// an image.
struct Station {
    SimUnit sim;
    QTemporaryDir dir;
    QProcess cli;
    QByteArray out;
    QByteArray image = testImage(3000);
    QString link;
    QString log;
    QString clockScale = QStringLiteral("0.05");
    QByteArray scriptTail; // lines after the upload

    bool start(const QStringList& simOptions) {
        link = dir.filePath("ttyFixture");
        log = dir.filePath("station.jsonl");
        if (!sim.start(simOptions +
                       QStringList{"--link", link, "--serial", "SN?=SN0001", "--program-ms", "50"}))
            return false;
        writeTestFile(dir.filePath("img.bin"), image);
        const QString script = writeTestFile(
            dir.filePath("flash.sld"),
            "_QC \"SN?\"\n_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x100\n_LV v1\n_LD\n" + scriptTail);
        cli.setWorkingDirectory(dir.path());
        cli.setProcessEnvironment(environment(clockScale));
        cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
                  {"--station", "--port", link, "--log", log, script});
        return cli.waitForStarted(10000);
    }

    // Waits until the unit simulator has told `line` (a unit's arrival or departure).
    bool waitForSim(const QString& line, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        while (!sim.output().contains(line) && !deadline.hasExpired()) {
            QTest::qWait(50); // both processes' output comes in
            out += cli.readAllStandardOutput();
        }
        return sim.output().contains(line);
    }
    // Waits until the station has printed `text`.
    bool waitForStation(const QByteArray& text, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        while (!out.contains(text) && !deadline.hasExpired() && cli.state() == QProcess::Running) {
            cli.waitForReadyRead(100);
            out += cli.readAllStandardOutput();
        }
        return out.contains(text);
    }
    // Stops the station with the signal; its exit status (-1 when it did not end).
    int stop(int sig = SIGINT) {
        ::kill(static_cast<pid_t>(cli.processId()), sig);
        if (!cli.waitForFinished(20000))
            return -1;
        out += cli.readAllStandardOutput();
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }
    // The serial number each unit's script received, by unit number, and each unit's result.
    QMap<int, QString> serials() const {
        QMap<int, QString> map;
        for (const QJsonObject& r : records(log)) {
            if (r.value("event").toString() == "reply")
                map.insert(r.value("unit").toInt(), r.value("kept").toString());
        }
        return map;
    }
    QMap<int, QString> results() const {
        QMap<int, QString> map;
        for (const QJsonObject& r : records(log)) {
            if (r.value("event").toString() == "result")
                map.insert(r.value("unit").toInt(), r.value("result").toString());
        }
        return map;
    }
};

} // namespace

class tst_station : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void threeUnitsInARow_data();
    void threeUnitsInARow();
    void failingUnitBetweenGoodOnes();
    void fixedLineUnitsComeAndGoByAnswering();
    void silentUnitOnAComingAndGoingDeviceStays();
    void stopWhileWaiting_data();
    void stopWhileWaiting();
    void stopDuringARun();
    void everyPortItsOwnTally();
    void stopWhileTheScriptIsAwaited();
    void crashedRunIsNamed();
    void liveLinesKeepWhatEachPortDoes();
};

void tst_station::threeUnitsInARow_data() {
    QTest::addColumn<QString>("leaveAfter");
    QTest::addColumn<QString>("comeBackAfter");
    QTest::addColumn<QByteArray>("scriptTail");
    QTest::newRow("unhurried") << "300"
                               << "300" << QByteArray();
    // The unit is swapped while its run still pauses: the next one's device is there before the
    // station looks again, and a device made again is another unit.
    QTest::newRow("swapped during the run") << "0"
                                            << "20" << QByteArray("_DY 400\n");
}

void tst_station::threeUnitsInARow() {
    QFETCH(QString, leaveAfter);
    QFETCH(QString, comeBackAfter);
    QFETCH(QByteArray, scriptTail);
    Station st;
    st.scriptTail = scriptTail;
    QVERIFY(st.start(
        {"--units", "3", "--leave-after-upload", leaveAfter, "--come-back-after", comeBackAfter}));
    QVERIFY2(st.waitForSim("unit 3 left"), st.out.constData());
    QVERIFY2(st.waitForStation("unit 3 left"), st.out.constData());
    QCOMPARE(st.stop(), 0);
    QVERIFY2(st.out.endsWith("3 units: 3 ok, 0 failed\n"), st.out.constData());
    const QMap<int, QString> serials = st.serials();
    QCOMPARE(serials.value(1), "SN0001");
    QCOMPARE(serials.value(2), "SN0002");
    QCOMPARE(serials.value(3), "SN0003");
    QCOMPARE(st.results(), (QMap<int, QString>{{1, "ok"}, {2, "ok"}, {3, "ok"}}));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(st.sim.image(n), st.image);
}

void tst_station::failingUnitBetweenGoodOnes() {
    Station st;
    QVERIFY(st.start({"--units", "3", "--leave-after-upload", "300", "--come-back-after", "300",
                      "--faulty-every", "2", "--hangup-after", "1000"}));
    QVERIFY2(st.waitForStation("unit 3 left"), st.out.constData());
    QCOMPARE(st.stop(), 1);
    QVERIFY2(st.out.contains("unit 2 failed"), st.out.constData());
    QVERIFY2(st.out.endsWith("3 units: 2 ok, 1 failed\n"), st.out.constData());
    QCOMPARE(st.results(), (QMap<int, QString>{{1, "ok"}, {2, "failed"}, {3, "ok"}}));
    QCOMPARE(st.serials().value(3), "SN0003");
}

void tst_station::fixedLineUnitsComeAndGoByAnswering() {
    Station st;
    QVERIFY(st.start({"--fixed-line", "--units", "2", "--appear-after", "1500",
                      "--leave-after-upload", "300", "--come-back-after", "4000"}));
    QVERIFY2(st.waitForStation("unit 2 left"), st.out.constData());
    QVERIFY2(st.waitForSim("unit 2 left"), st.out.constData());
    // The line stays, nobody answers: no third run.
    QTest::qWait(2500);
    QCOMPARE(st.stop(), 0);
    QVERIFY2(st.out.endsWith("2 units: 2 ok, 0 failed\n"), st.out.constData());
    QCOMPARE(st.serials(), (QMap<int, QString>{{1, "SN0001"}, {2, "SN0002"}}));
    QCOMPARE(st.sim.image(2), st.image);
}

void tst_station::silentUnitOnAComingAndGoingDeviceStays() {
    // Units played by socat with a shell on a pseudo-terminal that exists while socat runs. Once
    // the device has gone with a unit, a unit that falls silent after its run (rebooting, say)
    // is still there as long as its device is: it is neither taken for gone nor flashed again.
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyS");
    // Answers the first ANSWERS carriage returns with a prompt, then none.
    const QString shell = writeTestFile(
        dir.filePath("unit.sh"), "#!/bin/bash\nn=0\nwhile IFS= read -r -d $'\\r' l; do\n"
                                 "  n=$((n+1)); [ $n -le \"$ANSWERS\" ] && printf '\\r\\n#'\n"
                                 "done\n");
    QFile::setPermissions(shell, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto unit = [&](int answers) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ANSWERS"), QString::number(answers));
        p->setProcessEnvironment(env);
        p->start(socat, {"PTY,link=" + link + ",raw,echo=0", "EXEC:" + shell});
        return p;
    };
    const QString script = writeTestFile(dir.filePath("s.sld"), "_DM \"hello\"\n");
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.setProcessEnvironment(environment(QStringLiteral("0.05")));
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {"--station", "--port", link, script});
    QByteArray out;
    auto waitFor = [&](const QByteArray& text, int ms) {
        QDeadlineTimer deadline(ms);
        while (!out.contains(text) && !deadline.hasExpired()) {
            QTest::qWait(50);
            out += cli.readAllStandardOutput();
        }
        return out.contains(text);
    };
    auto first = unit(1000000);
    QVERIFY2(waitFor("unit 1 ok", 30000), out.constData());
    first->terminate();
    first->waitForFinished(5000);
    QVERIFY2(waitFor("unit 1 left", 10000), out.constData());
    // The station's probe and the run's search are answered; then the unit is silent.
    auto second = unit(2);
    QVERIFY2(waitFor("unit 2 ok", 30000), out.constData());
    QVERIFY2(!waitFor("unit 2 left", 4000), out.constData());
    second->terminate();
    second->waitForFinished(5000);
    QVERIFY2(waitFor("unit 2 left", 10000), out.constData());
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(20000));
    out += cli.readAllStandardOutput();
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY2(out.endsWith("\n2 units: 2 ok, 0 failed\n"), out.constData());
}

void tst_station::stopWhileWaiting_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_station::stopWhileWaiting() {
    QFETCH(int, sig);
    // The first unit comes, the second never does: the station waits until stopped.
    Station st;
    QVERIFY(st.start({"--units", "1", "--leave-after-upload", "300"}));
    QVERIFY2(st.waitForStation("unit 1 left"), st.out.constData());
    QVERIFY2(st.waitForStation("waiting for a unit", 10000), st.out.constData());
    QElapsedTimer time;
    time.start();
    QCOMPARE(st.stop(sig), 0);
    qInfo("stopped within %lld ms", time.elapsed());
    QVERIFY2(st.out.endsWith("1 unit: 1 ok, 0 failed\n"), st.out.constData());
}

void tst_station::stopDuringARun() {
    // A unit that never gets past its upload: the stop ends its run as a single run ends, the
    // unit counts as failed.
    Station st;
    st.clockScale = QStringLiteral("1"); // the upload waits in earnest for the stalled unit
    QVERIFY(st.start({"--units", "1", "--stall-after", "1000"}));
    QVERIFY2(st.waitForSim("receiving upload 1"), st.out.constData());
    QCOMPARE(st.stop(SIGINT), 1);
    const QByteArray err = st.cli.readAllStandardError();
    QVERIFY2(err.contains("ttyFixture] Interrupted"), err.constData());
    QVERIFY2(st.out.endsWith("1 unit: 0 ok, 1 failed\n"), st.out.constData());
    QCOMPARE(st.results().value(1), "interrupted");
    QVERIFY(deviceUnlocked(st.sim.device()));
}

void tst_station::everyPortItsOwnTally() {
    // Two fixtures, one station each: a good unit on one, a unit that hangs up on the other.
    SimUnit good;
    SimUnit bad;
    QTemporaryDir dir;
    const QString linkA = dir.filePath("ttyA");
    const QString linkB = dir.filePath("ttyB");
    QVERIFY(good.start({"--units", "1", "--leave-after-upload", "300", "--link", linkA}, 10));
    QVERIFY(bad.start({"--units", "1", "--hangup-after", "1000", "--link", linkB}, 11));
    writeTestFile(dir.filePath("img.bin"), testImage(3000));
    const QString script = writeTestFile(dir.filePath("s.sld"),
                                         "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x100\n_LV v1\n_LD\n");
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.setProcessEnvironment(environment(QStringLiteral("0.05")));
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--station", "--port", linkA, "--port", linkB, script});
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!(out.contains("ttyA] unit 1 left") && out.contains("ttyB] unit 1 left")) &&
           !deadline.hasExpired()) {
        QTest::qWait(50);
        out += cli.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(20000));
    out += cli.readAllStandardOutput();
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(out.contains("ttyA] 1 unit: 1 ok, 0 failed\n"), out.constData());
    QVERIFY2(out.contains("ttyB] 1 unit: 0 ok, 1 failed\n"), out.constData());
    QVERIFY2(out.endsWith("\n2 units: 1 ok, 1 failed\n"), out.constData());
}

void tst_station::stopWhileTheScriptIsAwaited() {
    // A FIFO nobody writes: the station waits for its script, and a stop ends the wait.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("script.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess cli;
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--station", "--port", dir.filePath("ttyNone"), fifo});
    QVERIFY(cli.waitForStarted(10000));
    QTest::qWait(500);
    QCOMPARE(cli.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitCode(), 128 + SIGINT);
    QCOMPARE(cli.readAllStandardError(), QByteArray("Interrupted.\n"));
}

void tst_station::crashedRunIsNamed() {
    // A unit's run killed during its upload, by a signal no run can catch: the verdict names the
    // crash, and the station's record of that run's end is one a run of many writes, with the
    // unit's number after its event.
    Station st;
    st.clockScale = QStringLiteral("1"); // the upload waits in earnest for the stalled unit
    QVERIFY(st.start({"--units", "1", "--stall-after", "1000"}));
    QVERIFY2(st.waitForSim("receiving upload 1"), st.out.constData());
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(st.cli.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const pid_t run = children.readAll().trimmed().split(' ').value(0).toInt();
    QVERIFY(run > 0);
    // Its upload has begun.
    QDeadlineTimer deadline(30000);
    auto begun = [&] {
        for (const QJsonObject& r : records(st.log)) {
            if (r.value("event").toString() == "upload-begin")
                return true;
        }
        return false;
    };
    while (!begun() && !deadline.hasExpired())
        QTest::qWait(50);
    QVERIFY(begun());
    QCOMPARE(::kill(run, SIGKILL), 0);
    QVERIFY2(st.waitForStation("unit 1 failed"), st.out.constData());
    QCOMPARE(st.stop(SIGINT), 1);
    QVERIFY2(st.out.contains("] unit 1 failed (crashed): killed by signal 9 (SIGKILL"),
             st.out.constData());
    QVERIFY2(st.out.endsWith("1 unit: 0 ok, 1 failed\n"), st.out.constData());
    QFile f(st.log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray line;
    for (const QByteArray& l : f.readAll().split('\n')) {
        if (l.contains("\"event\":\"result\""))
            line = l;
    }
    static const QRegularExpression shape(
        R"re(^\{"time":"[^"]+","port":"[^"]+","event":"result","unit":1,"bytes":\d+,)re"
        R"re("error":"killed by signal 9 \(SIGKILL[^"]*\)","exit":137,"result":"crashed",)re"
        R"re("seconds":[\d.]+,"signal":9,"uploads":1\}$)re");
    QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    QVERIFY2(record.value("seconds").toDouble() > 0.2, line.constData());
}

void tst_station::liveLinesKeepWhatEachPortDoes() {
    // Two ports with long names, on a terminal 80 columns wide: each live line shows what its
    // port does, and tells the ports apart by the end of their names.
    PtyPair terminal;
    QVERIFY(terminal.open(true));
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    QVERIFY(::ioctl(terminal.master(), TIOCSWINSZ, &size) == 0);
    QTemporaryDir dir;
    const QString script = writeTestFile(dir.filePath("s.sld"), "_DM \"hello\"\n");
    const QString name = "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B%1-if00-port0";
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.setStandardOutputFile(terminal.device());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--station", "--port", name.arg('I'), "--port", name.arg('J'), script});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray screen;
    static const QRegularExpression lineI(R"(\[[^\]\n]*BI-if00-port0\] waiting for a unit)");
    static const QRegularExpression lineJ(R"(\[[^\]\n]*BJ-if00-port0\] waiting for a unit)");
    QDeadlineTimer deadline(20000);
    while (!(lineI.match(QString::fromUtf8(screen)).hasMatch() &&
             lineJ.match(QString::fromUtf8(screen)).hasMatch()) &&
           !deadline.hasExpired()) {
        QTest::qWait(50);
        terminal.readInto(screen);
    }
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(20000));
    terminal.readInto(screen);
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY2(lineI.match(QString::fromUtf8(screen)).hasMatch(), screen.constData());
    QVERIFY2(lineJ.match(QString::fromUtf8(screen)).hasMatch(), screen.constData());
    // No live line (each ends by clearing the rest of its row) is wider than the terminal less
    // its last column; the printed lines keep the names whole.
    static const QRegularExpression controls(QStringLiteral("\x1b\\[[0-9]*[A-Za-z]|\r"));
    for (const QByteArray& l : screen.split('\n')) {
        if (l.contains("\x1b[K"))
            QVERIFY2(QString::fromUtf8(l).remove(controls).size() < 80, l.constData());
    }
    QVERIFY2(screen.contains("[" + name.arg('J').toLocal8Bit() + "] 0 units: 0 ok, 0 failed"),
             screen.constData());
}

QTEST_GUILESS_MAIN(tst_station)
#include "tst_station.moc"
