// A station's watch on its port between units: the port's name is looked up while the station
// waits, the port stays the station's from the probe to the unit's departure (a second station
// or runner finds it busy and counts nothing), a device that was missing while the fixture was
// empty does not make the station deaf to a fixed line, and noise on the line is no unit.

#include "EngineFixture.h"
#include "PtyPair.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace flash::test;

namespace {

// A station process and what it printed.
struct StationProcess {
    QProcess cli;
    QByteArray out;

    bool start(const QString& dir, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
        cli.setProcessEnvironment(env);
        cli.setWorkingDirectory(dir);
        cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), QStringList{"--station"} + arguments);
        return cli.waitForStarted(10000);
    }
    void read() { out += cli.readAllStandardOutput(); }
    // Waits until the station has printed `text`; `also` runs every 50 ms meanwhile.
    bool waitFor(const QByteArray& text, int ms = 60000, const std::function<void()>& also = {}) {
        QDeadlineTimer deadline(ms);
        while (!out.contains(text) && !deadline.hasExpired() && cli.state() == QProcess::Running) {
            QTest::qWait(50);
            if (also)
                also();
            read();
        }
        return out.contains(text);
    }
    // Stops the station with SIGINT; its exit status (-1 when it did not end).
    int stop() {
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        if (!cli.waitForFinished(20000))
            return -1;
        read();
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }
};

// The records of the log with the event, in order.
QList<QJsonObject> records(const QString& log, const QString& event) {
    QFile f(log);
    QList<QJsonObject> list;
    if (!f.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        if (r.value("event").toString() == event)
            list << r;
    }
    return list;
}

// The script of the fixtures: the unit's serial number, then an upload.
QString writeScript(const QTemporaryDir& dir) {
    writeTestFile(dir.filePath("img.bin"), testImage(3000));
    return writeTestFile(dir.filePath("flash.sld"), "_QC \"SN?\"\n_TC \"LOADR^M\"\n_LF img.bin\n"
                                                    "_LA 0x100\n_LV v1\n_LD\n");
}

const QStringList kSerials{"--serial", "SN?=SN0001", "--program-ms", "50"};

// Tries to take the device's lock every millisecond or two, as another program would, and
// counts the times it got it after it had once found the device locked.
class LockProber {
public:
    explicit LockProber(const QString& device) : path_(QFile::encodeName(device)) {
        thread_ = std::thread([this] { run(); });
    }
    ~LockProber() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool sawLocked() const { return locked_; }
    int freeAfterLocked() const { return free_; }

private:
    void run() {
        while (!done_) {
            const int fd = ::open(path_.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    if (locked_)
                        ++free_;
                    ::flock(fd, LOCK_UN);
                } else {
                    locked_ = true;
                }
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
    }

    QByteArray path_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> locked_{false};
    std::atomic<int> free_{0};
};

} // namespace

class tst_stationwatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void nameLookedUpWhileWaiting_data();
    void nameLookedUpWhileWaiting();
    void portHeldFromProbeToDeparture();
    void fixedLineHeardAfterAnAbsence_data();
    void fixedLineHeardAfterAnAbsence();
    void noiseIsNoUnit_data();
    void noiseIsNoUnit();
};

void tst_stationwatch::nameLookedUpWhileWaiting_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("inDev");
    // At first /dev/null, a device but no serial line; then the link in the working folder,
    // which a relative name counts from.
    QTest::newRow("in the working folder later") << "null" << false;
    // In neither place at first; then the adapter's node appears in /dev.
    QTest::newRow("in /dev later") << QStringLiteral("ttyFlashWatch%1").arg(::getpid()) << true;
}

void tst_stationwatch::nameLookedUpWhileWaiting() {
    QFETCH(QString, port);
    QFETCH(bool, inDev);
    QTemporaryDir dir;
    const QString link = inDev ? "/dev/" + port : dir.filePath(port);
    if (inDev && ::access("/dev", W_OK) != 0)
        QSKIP("/dev cannot be written here");
    const QString log = dir.filePath("station.jsonl");
    StationProcess st;
    QVERIFY(st.start(dir.path(), {"--port", port, "--log", log, writeScript(dir)}));
    const QByteArray waiting =
        inDev ? QStringLiteral("[%1] waiting for a unit: %1 is not there (neither %2 nor %3)")
                    .arg(port, dir.filePath(port), link)
                    .toLocal8Bit()
              : QByteArray("[null] waiting for a unit: Inappropriate ioctl for device");
    QVERIFY2(st.waitFor(waiting, 20000), st.out.constData());
    SimUnit sim;
    QVERIFY(sim.start(QStringList{"--units", "1", "--leave-after-upload", "300"} + kSerials));
    QVERIFY(QFile::link(sim.device(), link));
    const auto removeLink = qScopeGuard([&] { QFile::remove(link); });
    QVERIFY2(st.waitFor("unit 1 ok"), st.out.constData());
    QCOMPARE(st.stop(), 0);
    QVERIFY2(st.out.endsWith("1 unit: 1 ok, 0 failed\n"), st.out.constData());
    QCOMPARE(sim.image(1), testImage(3000));
    // The unit's records name the device that answered.
    const QList<QJsonObject> arrived = records(log, "unit-arrived");
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(arrived[0].value("port").toString(), link);
    QCOMPARE(records(log, "result").value(0).value("port").toString(), link);
}

void tst_stationwatch::portHeldFromProbeToDeparture() {
    // One unit on a fixed line, two stations and a runner after it. The first station holds the
    // port from its first probe on; the others find it busy all the time and count nothing.
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyFixture");
    SimUnit sim;
    QVERIFY(sim.start(QStringList{"--fixed-line", "--units", "2", "--appear-after", "500",
                                  "--leave-after-upload", "300", "--come-back-after", "2500",
                                  "--link", link} +
                      kSerials));
    const QString script = writeScript(dir);
    LockProber prober(link);
    StationProcess first;
    QVERIFY(first.start(dir.path(), {"--port", link, script}));
    QVERIFY2(first.waitFor("unit 1 arrived"), first.out.constData());
    StationProcess second;
    QVERIFY(second.start(dir.path(), {"--port", link, script}));
    const QByteArray busy = QStringLiteral("Device or resource busy (in use by flash-loader-cli, "
                                           "process %1)")
                                .arg(first.cli.processId())
                                .toLocal8Bit();
    QVERIFY2(second.waitFor("waiting for a unit: " + busy, 20000), second.out.constData());
    QProcess runner;
    runner.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {"--probe", "--port", link});
    QVERIFY(runner.waitForFinished(20000));
    QCOMPARE(runner.exitCode(), 3);
    const QByteArray told = runner.readAllStandardOutput() + runner.readAllStandardError();
    QVERIFY2(told.contains(busy), told.constData());

    QVERIFY2(first.waitFor("unit 2 left", 60000, [&] { second.read(); }), first.out.constData());
    prober.stop();
    QCOMPARE(first.stop(), 0);
    QCOMPARE(second.stop(), 0);
    QVERIFY2(first.out.endsWith("2 units: 2 ok, 0 failed\n"), first.out.constData());
    QVERIFY2(second.out.endsWith("0 units: 0 ok, 0 failed\n"), second.out.constData());
    QVERIFY2(!second.out.contains("arrived"), second.out.constData());
    QVERIFY(prober.sawLocked());
    QCOMPARE(prober.freeAfterLocked(), 0);
    QCOMPARE(sim.image(2), testImage(3000));
}

void tst_stationwatch::fixedLineHeardAfterAnAbsence_data() {
    QTest::addColumn<bool>("stationFirst");
    QTest::newRow("started before the adapter") << true;
    QTest::newRow("link gone while the fixture is empty") << false;
}

void tst_stationwatch::fixedLineHeardAfterAnAbsence() {
    QFETCH(bool, stationFirst);
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyFixture");
    const QString script = writeScript(dir);
    const QStringList fixture =
        QStringList{
            "--fixed-line", "--units", "2", "--leave-after-upload", "300", "--come-back-after",
            "2500",         "--link",  link} +
        kSerials;
    SimUnit sim;
    StationProcess st;
    const QByteArray absent = "waiting for a unit: " + link.toLocal8Bit() + " is not there";
    if (stationFirst) {
        QVERIFY(st.start(dir.path(), {"--port", link, script}));
        QVERIFY2(st.waitFor(absent, 20000), st.out.constData());
        QVERIFY(sim.start(fixture));
    } else {
        QVERIFY(sim.start(fixture + QStringList{"--appear-after", "6000"}));
        QVERIFY(st.start(dir.path(), {"--port", link, script}));
        QVERIFY2(st.waitFor("waiting for a unit", 20000), st.out.constData());
        // A cable bump, or the link made again, while nobody is in the fixture.
        QVERIFY(QFile::rename(link, link + ".away"));
        QVERIFY2(st.waitFor(absent, 20000), st.out.constData());
        QVERIFY(QFile::rename(link + ".away", link));
        QVERIFY2(!sim.output().contains("unit 1 arrived"), qPrintable(sim.output()));
    }
    QVERIFY2(st.waitFor("unit 2 left"), st.out.constData());
    QCOMPARE(st.stop(), 0);
    QVERIFY2(st.out.endsWith("2 units: 2 ok, 0 failed\n"), st.out.constData());
    QVERIFY2(!st.out.contains("went away with unit"), st.out.constData());
    QCOMPARE(sim.image(2), testImage(3000));
}

void tst_stationwatch::noiseIsNoUnit_data() {
    QTest::addColumn<QByteArray>("noise"); // sent unasked, every `everyMs`
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<QByteArray>("answer"); // to a carriage return
    QTest::newRow("chatter with prompt characters")
        << QByteArray("log: #12 > ok\r\n") << 100 << QByteArray();
    QTest::newRow("a burst that ends at a prompt")
        << QByteArray("\r\n\x7f#") << 450 << QByteArray();
    QTest::newRow("an answer with a prompt character inside")
        << QByteArray() << 0 << QByteArray("\r\n#12 > ok\r\n");
}

void tst_stationwatch::noiseIsNoUnit() {
    QFETCH(QByteArray, noise);
    QFETCH(int, everyMs);
    QFETCH(QByteArray, answer);
    // The test plays the line: first only noise, then a unit that answers each carriage return
    // with its prompt.
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(pty.open(true));
    const QString link = dir.filePath("ttyNoisy");
    QVERIFY(QFile::link(pty.device(), link));
    const QString script = writeTestFile(dir.filePath("s.sld"), "_DM \"hello\"\n");
    StationProcess st;
    QVERIFY(st.start(dir.path(), {"--port", link, script}));
    const auto answering = [&](const QByteArray& text) {
        QByteArray got;
        pty.readInto(got);
        for (const char c : std::as_const(got)) {
            if (c == '\r' && !text.isEmpty())
                pty.write(text);
        }
    };
    QElapsedTimer lastNoise;
    lastNoise.start();
    const auto noisy = [&] {
        answering(answer);
        if (!noise.isEmpty() && lastNoise.elapsed() >= everyMs) {
            pty.write(noise);
            lastNoise.restart();
        }
    };
    QVERIFY2(!st.waitFor("arrived", 6000, noisy), st.out.constData());
    QVERIFY2(st.waitFor("unit 1 ok", 30000, [&] { answering("\r\n#"); }), st.out.constData());
    QCOMPARE(st.stop(), 0);
    QVERIFY2(st.out.endsWith("1 unit: 1 ok, 0 failed\n"), st.out.constData());
}

QTEST_GUILESS_MAIN(tst_stationwatch)
#include "tst_stationwatch.moc"
