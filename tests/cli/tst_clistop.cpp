// The console runner and where its script comes from, when it stops and when it must not: a
// script from standard input, a descriptor or a FIFO reaches every unit; a signal ends every
// pause at once and frees the port; a script source that never ends leaves the unit untouched;
// a closed standard output never cuts an upload. The runner is started from bash, as an
// operator starts it.

#include "EngineFixture.h"
#include "PtyPair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace flash::test;

namespace {

// Generous: a stop takes a few milliseconds; the pauses it cuts short last seconds.
constexpr qint64 kStopBoundMs = 1500;

// bash -c COMMAND in the folder; $CLI is the runner, $U1 and $U2 the units' devices.
class Shell {
public:
    Shell(const QString& dir, const QStringList& devices, const QString& clockScale = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CLI"), QStringLiteral(FLASH_LOADER_CLI_PATH));
        env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
        for (int i = 0; i < devices.size(); ++i)
            env.insert(QStringLiteral("U%1").arg(i + 1), devices[i]);
        if (!devices.isEmpty())
            env.insert(QStringLiteral("FLASHLOADER_COM1"), devices[0]);
        env.remove(QStringLiteral("FLASHLOADER_CLOCK_SCALE"));
        if (!clockScale.isEmpty())
            env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), clockScale);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir);
    }
    // `exec` in front of the runner makes it the shell's process.
    bool start(const QString& command) {
        process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command});
        return process.waitForStarted();
    }
    // Reads standard output until it holds `marker` (or the runner ended, or 60 s passed).
    bool waitForOutput(const QByteArray& marker) {
        QDeadlineTimer deadline(60000);
        while (!out.contains(marker) && !deadline.hasExpired() &&
               process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            out += process.readAllStandardOutput();
        }
        return out.contains(marker);
    }
    bool finish(int timeoutMs = 60000) {
        const bool ended = process.waitForFinished(timeoutMs);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return ended;
    }
    pid_t pid() const { return static_cast<pid_t>(process.processId()); }
    QByteArray all() const { return out + err; }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

// Waits until the uploads the unit finished reach `count`.
bool waitForUploads(SimUnit& sim, int count) {
    QDeadlineTimer deadline(60000);
    while (sim.uploads().size() < count && !deadline.hasExpired())
        QTest::qWait(20);
    return sim.uploads().size() >= count;
}

const char kUploadScript[] = "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x1000\n_LV v1\n_LD\n";

} // namespace

class tst_clistop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void everyUnitGetsTheScript_data();
    void everyUnitGetsTheScript();
    void descriptorNameCountsFromTheWorkingDirectory_data();
    void descriptorNameCountsFromTheWorkingDirectory();
    void signalEndsAPause_data();
    void signalEndsAPause();
    void parentDeathEndsAPause();
    void scriptThatNeverEnds_data();
    void scriptThatNeverEnds();
    void unreadableScriptTouchesNoUnit();
    void closedOutputNeverCutsAnUpload_data();
    void closedOutputNeverCutsAnUpload();
};

void tst_clistop::everyUnitGetsTheScript_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("standard input")
        << QStringLiteral("exec \"$CLI\" --port \"$U1\" --port \"$U2\" /dev/stdin < s.sld");
    QTest::newRow("descriptor") << QStringLiteral(
        "exec 5< s.sld; exec \"$CLI\" --port \"$U1\" --port \"$U2\" /dev/fd/5");
    QTest::newRow("pipe") << QStringLiteral(
        "cat s.sld | exec \"$CLI\" --port \"$U1\" --port \"$U2\" /dev/stdin");
    QTest::newRow("FIFO") << QStringLiteral("mkfifo f.sld && { { sleep 0.3; cat s.sld > f.sld; } & "
                                            "exec \"$CLI\" --port \"$U1\" --port \"$U2\" f.sld; }");
}

void tst_clistop::everyUnitGetsTheScript() {
    // The parent reads the script once and every unit's run gets the same text: each unit
    // receives the image, found relative to the working directory.
    QFETCH(QString, command);
    SimUnit first;
    QVERIFY(first.start({}, 1));
    SimUnit second;
    QVERIFY(second.start({}, 3));
    QTemporaryDir dir;
    const QByteArray image = testImage(3000);
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), image);
    writeTestFile(dir.filePath(QStringLiteral("s.sld")), kUploadScript);
    Shell shell(dir.path(), {first.device(), second.device()}, QStringLiteral("0.05"));
    QVERIFY(shell.start(command));
    QVERIFY(shell.finish());
    QVERIFY2(shell.process.exitCode() == 0, shell.all().constData());
    QVERIFY2(shell.out.contains("2 of 2 units succeeded."), shell.all().constData());
    for (SimUnit* sim : {&first, &second}) {
        QTRY_COMPARE_WITH_TIMEOUT(sim->uploads().size(), 1, 10000);
        QVERIFY(sim->uploads().first().ok);
        QCOMPARE(sim->image(1), image);
    }
}

void tst_clistop::descriptorNameCountsFromTheWorkingDirectory_data() {
    // /dev/stdin is a link into the process's descriptors: its folder is not the script's.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("imageThere");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");
    QTest::newRow("run") << QStringLiteral("exec \"$CLI\" --port \"$U1\" /dev/stdin < ../s.sld")
                         << true << 0 << QStringLiteral("SUCCESS. Reading script file complete");
    QTest::newRow("run from /dev/fd")
        << QStringLiteral("exec 5< ../s.sld; exec \"$CLI\" --port \"$U1\" /dev/fd/5") << true << 0
        << QStringLiteral("SUCCESS. Reading script file complete");
    QTest::newRow("check") << QStringLiteral("exec \"$CLI\" --check /dev/stdin < ../s.sld") << true
                           << 0 << QStringLiteral("0 errors");
    QTest::newRow("check, image missing")
        << QStringLiteral("exec \"$CLI\" --check /dev/stdin < ../s.sld") << false << 1
        << QStringLiteral("(looked for as %WORK%/img.bin)");
}

void tst_clistop::descriptorNameCountsFromTheWorkingDirectory() {
    QFETCH(QString, command);
    QFETCH(bool, imageThere);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    SimUnit sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString work = dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    const QByteArray image = testImage(2000);
    if (imageThere)
        writeTestFile(work + QStringLiteral("/img.bin"), image);
    writeTestFile(dir.filePath(QStringLiteral("s.sld")), kUploadScript);
    Shell shell(work, {sim.device()}, QStringLiteral("0.05"));
    QVERIFY(shell.start(command));
    QVERIFY(shell.finish());
    printed.replace(QStringLiteral("%WORK%"), work);
    QVERIFY2(shell.process.exitCode() == exitCode, shell.all().constData());
    QVERIFY2(shell.all().contains(printed.toLocal8Bit()), shell.all().constData());
    if (!command.contains(QLatin1String("--check"))) {
        QTRY_COMPARE_WITH_TIMEOUT(sim.uploads().size(), 1, 10000);
        QCOMPARE(sim.image(1), image);
    }
}

void tst_clistop::signalEndsAPause_data() {
    // The runner is in a plain pause (no events processed) when the signal comes, seconds
    // before its end. Real time: the pauses are the point.
    QTest::addColumn<QStringList>("unit");
    QTest::addColumn<QByteArray>("script");
    // The pause has begun this long after the marker (the unit finished an upload, or the
    // second prompt wait of _TC timed out).
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<int>("signal");
    QTest::newRow("_LP 8's pause after an upload, SIGTERM")
        << QStringList{} << QByteArray("_TC \"LOADR^M\"\n_LP 8\n").append(kUploadScript)
        << QByteArray("upload") << SIGTERM;
    QTest::newRow("the default pause after an upload, SIGINT")
        << QStringList{} << QByteArray(kUploadScript) << QByteArray("upload") << SIGINT;
    QTest::newRow("_TC's retry pause, SIGHUP")
        << QStringList{"--no-loader"} << QByteArray("_TC \"LOADR^M\"\n_DM \"not reached\"\n")
        << QByteArray("timed out") << SIGHUP;
}

void tst_clistop::signalEndsAPause() {
    QFETCH(QStringList, unit);
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, marker);
    QFETCH(int, signal);
    SimUnit sim;
    QVERIFY(sim.start(unit));
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), testImage(3000));
    writeTestFile(dir.filePath(QStringLiteral("s.sld")), script);
    Shell shell(dir.path(), {sim.device()});
    QVERIFY(shell.start(QStringLiteral("exec \"$CLI\" --trace --port \"$U1\" s.sld")));
    if (marker == "upload") {
        QVERIFY(waitForUploads(sim, 1));
    } else {
        // _TC: after the second prompt wait comes the first pause of 2.5 s.
        QDeadlineTimer deadline(30000);
        while (shell.out.count(marker) < 2 && !deadline.hasExpired()) {
            shell.process.waitForReadyRead(20);
            shell.out += shell.process.readAllStandardOutput();
        }
        QCOMPARE(shell.out.count(marker), 2);
    }
    QTest::qWait(300);
    QCOMPARE(shell.process.state(), QProcess::Running);
    QElapsedTimer stopTime;
    stopTime.start();
    ::kill(shell.pid(), signal);
    QVERIFY(shell.finish(20000));
    const qint64 ms = stopTime.elapsed();
    qInfo("from the signal to the runner's end: %lld ms", static_cast<long long>(ms));
    QVERIFY2(shell.process.exitCode() == 128 + signal, shell.all().constData());
    QVERIFY2(shell.err.contains("Interrupted"), shell.all().constData());
    QVERIFY2(ms < kStopBoundMs, QByteArray::number(ms).constData());
    QVERIFY(!shell.out.contains("not reached"));
    QVERIFY2(deviceUnlocked(sim.device()), "the runner left the device locked");
    // A second runner opens the port and finds the unit.
    const CliRun probe = runCli({"--port", sim.device(), "--probe"}, dir.path());
    QVERIFY2(probe.exitCode == 0, (probe.out + probe.err).constData());
}

void tst_clistop::parentDeathEndsAPause() {
    // The parent of a run of many units is killed while both units' runs are in _LP 8's pause:
    // both stop at once and free their ports.
    SimUnit first;
    QVERIFY(first.start({}, 1));
    SimUnit second;
    QVERIFY(second.start({}, 3));
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), testImage(3000));
    writeTestFile(dir.filePath(QStringLiteral("s.sld")),
                  QByteArray("_TC \"LOADR^M\"\n_LP 8\n").append(kUploadScript));
    Shell shell(dir.path(), {first.device(), second.device()});
    QVERIFY(shell.start(QStringLiteral("exec \"$CLI\" --port \"$U1\" --port \"$U2\" s.sld")));
    QVERIFY(waitForUploads(first, 1));
    QVERIFY(waitForUploads(second, 1));
    QTest::qWait(300);
    QElapsedTimer stopTime;
    stopTime.start();
    ::kill(shell.pid(), SIGKILL);
    QVERIFY(shell.finish(20000));
    QDeadlineTimer deadline(20000);
    while (!(deviceUnlocked(first.device()) && deviceUnlocked(second.device())) &&
           !deadline.hasExpired())
        QTest::qWait(10);
    const qint64 ms = stopTime.elapsed();
    qInfo("from the parent's death to both ports unlocked: %lld ms", static_cast<long long>(ms));
    QVERIFY(deviceUnlocked(first.device()) && deviceUnlocked(second.device()));
    QVERIFY2(ms < kStopBoundMs, QByteArray::number(ms).constData());
}

void tst_clistop::scriptThatNeverEnds_data() {
    QTest::addColumn<int>("units");
    QTest::newRow("one unit") << 1;
    QTest::newRow("two units") << 2;
}

void tst_clistop::scriptThatNeverEnds() {
    // A FIFO whose writer stays open and silent: the runner waits for the script before it
    // touches any unit, and one SIGTERM ends that wait.
    QFETCH(int, units);
    TestLine first;
    QVERIFY(first.open(1));
    TestLine second;
    QVERIFY(second.open(3));
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("never.sld"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(writer >= 0);
    Shell shell(dir.path(), {first.device(), second.device()});
    QVERIFY(shell.start(units == 1 ? QStringLiteral("exec \"$CLI\" --port \"$U1\" never.sld")
                                   : QStringLiteral("exec \"$CLI\" --port \"$U1\" --port \"$U2\" "
                                                    "never.sld")));
    QTest::qWait(1000);
    QCOMPARE(shell.process.state(), QProcess::Running);
    QElapsedTimer stopTime;
    stopTime.start();
    ::kill(shell.pid(), SIGTERM);
    const bool ended = shell.finish(5000);
    ::close(writer);
    const qint64 ms = stopTime.elapsed();
    qInfo("from the signal to the runner's end: %lld ms", static_cast<long long>(ms));
    QVERIFY2(ended, "one SIGTERM did not end the wait for the script");
    QVERIFY2(shell.process.exitCode() == 143, shell.all().constData());
    QCOMPARE(shell.err, QByteArray("Interrupted.\n"));
    QVERIFY2(shell.out.isEmpty(), shell.out.constData());
    first.readNow();
    second.readNow();
    QVERIFY2(first.received().isEmpty(), first.received().constData());
    QVERIFY2(second.received().isEmpty(), second.received().constData());
}

void tst_clistop::unreadableScriptTouchesNoUnit() {
    // Several units and a script the runner cannot read: it says so once and no unit is
    // touched (a unit that looked again could find another text there).
    TestLine first;
    QVERIFY(first.open(1));
    TestLine second;
    QVERIFY(second.open(3));
    QTemporaryDir dir;
    Shell shell(dir.path(), {first.device(), second.device()});
    QVERIFY(shell.start(QStringLiteral("exec \"$CLI\" --port \"$U1\" --port \"$U2\" gone.sld")));
    QVERIFY(shell.finish(5000));
    QVERIFY2(shell.process.exitCode() == 1, shell.all().constData());
    QCOMPARE(shell.err, QByteArray("flash-loader-cli: cannot read the script gone.sld: No such "
                                   "file or directory.\n"));
    QVERIFY2(!shell.out.contains("succeeded"), shell.out.constData());
    first.readNow();
    second.readNow();
    QVERIFY2(first.received().isEmpty(), first.received().constData());
    QVERIFY2(second.received().isEmpty(), second.received().constData());
}

void tst_clistop::closedOutputNeverCutsAnUpload_data() {
    // `| head`: the reader of standard output goes away during the upload (SIGPIPE has its
    // default action, as in an operator's shell); or the terminal that standard output and
    // error are goes away (it is not the runner's controlling terminal: no SIGHUP comes).
    QTest::addColumn<QString>("ports");
    QTest::addColumn<bool>("terminal");
    const QString one = QStringLiteral("--port \"$U1\"");
    const QString two = QStringLiteral("--port \"$U1\" --port \"$U2\"");
    QTest::newRow("one unit, | head") << one << false;
    QTest::newRow("two units, | head") << two << false;
    QTest::newRow("one unit, terminal gone") << one << true;
    QTest::newRow("two units, terminal gone") << two << true;
}

void tst_clistop::closedOutputNeverCutsAnUpload() {
    QFETCH(QString, ports);
    QFETCH(bool, terminal);
    SimUnit first;
    QVERIFY(first.start({"--baud", "100000", "--program-ms", "100"}, 1));
    SimUnit second;
    QVERIFY(second.start({"--baud", "100000", "--program-ms", "100"}, 3));
    QTemporaryDir dir;
    const QByteArray image = testImage(30000);
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), image);
    // Real time (a line paced at 10 kB/s needs its drain time-outs whole), a short pause after
    // the upload.
    writeTestFile(dir.filePath(QStringLiteral("s.sld")),
                  QByteArray("_TC \"LOADR^M\"\n_LP 1\n").append(kUploadScript));
    Shell shell(dir.path(), {first.device(), second.device()});
    PtyPair tty;
    if (terminal) {
        QVERIFY(tty.open());
        QProcessEnvironment env = shell.process.processEnvironment();
        env.insert(QStringLiteral("TTY"), tty.device());
        shell.process.setProcessEnvironment(env);
        QVERIFY(shell.start(QStringLiteral("( \"$CLI\" %1 --log run.log s.sld > \"$TTY\" 2>&1; "
                                           "echo $? > status; : > err.txt )")
                                .arg(ports)));
        // The upload has begun: the terminal goes away.
        QByteArray shown;
        QDeadlineTimer deadline(60000);
        while (!first.output().contains(QLatin1String("receiving upload")) &&
               !deadline.hasExpired()) {
            tty.readInto(shown);
            QTest::qWait(10);
        }
        tty.readInto(shown);
        QVERIFY(!shown.isEmpty());
        tty.closeMaster();
    } else {
        QVERIFY(shell.start(QStringLiteral("( env --default-signal=PIPE \"$CLI\" %1 --log run.log "
                                           "s.sld 2> err.txt; echo $? > status ) | head -c 150")
                                .arg(ports)));
    }
    QVERIFY(shell.finish());
    QFile status(dir.filePath(QStringLiteral("status")));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QFile err(dir.filePath(QStringLiteral("err.txt")));
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QByteArray errText = err.readAll();
    QCOMPARE(status.readAll().trimmed(), QByteArray("0"));
    QVERIFY2(errText.isEmpty(), errText.constData());
    const QList<SimUnit*> sims =
        ports.contains(QLatin1String("U2")) ? QList<SimUnit*>{&first, &second} : QList{&first};
    for (SimUnit* sim : sims) {
        QTRY_COMPARE_WITH_TIMEOUT(sim->uploads().size(), 1, 10000);
        QVERIFY(sim->uploads().first().ok);
        QCOMPARE(sim->image(1), image);
    }
    // The record of the run is whole: a result "ok" for every unit.
    QFile log(dir.filePath(QStringLiteral("run.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray records = log.readAll();
    QVERIFY2(records.count("\"event\":\"result\"") == sims.size(), records.constData());
    QCOMPARE(records.count("\"result\":\"ok\""), sims.size());
}

QTEST_GUILESS_MAIN(tst_clistop)
#include "tst_clistop.moc"
