// The loader's clock on virtual time: waits with nothing pending jump to their end or to the next
// timer of the clock instead of sleeping, what is pending is served first, and the engine's waits
// (reply, prompt, drain) all go through it. The far end is the simulated unit's state machine in
// this process, on a socket pair: the port's device is the test's socket end.

#include "EngineFixture.h"
#include "LocalUnit.h"
#include "SocketDevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

namespace {

// Virtual waits cost no real time: a generous bound that a sleeping wait would exceed.
constexpr qint64 kRealBoundMs = 2000;

// The line of a unit in this process.
struct LocalLine {
    LocalUnit unit;
    bool ok = unit.open();
};

// An engine on virtual time with its port open on the line of a unit in this process, and the
// real time since it was made; what the line's device answers beyond its bytes is the test's.
struct LocalRig : LocalLine, EngineHarness {
    explicit LocalRig(const flash::sim::UnitConfig& config, SocketAnswers answers = {})
        : EngineHarness(kVirtualTime,
                        socketDevices(unit.lineFd(), testPorts(), 1, std::move(answers))) {
        unit.reset(config);
        ok = ok && openPort();
        real.start();
    }
    QElapsedTimer real;
};

flash::sim::UnitConfig answering() {
    flash::sim::UnitConfig config;
    config.replies = {{"VER", "VERSION 2.1.0 APP"}};
    return config;
}

flash::sim::UnitConfig silent() {
    flash::sim::UnitConfig config = answering();
    config.silent = true;
    return config;
}

} // namespace

class tst_clock : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        isolatePorts();
        QVERIFY(dir_.isValid());
    }

    // A wait with nothing pending ends at its end of loader time, at once; a pause moves the time
    // on by its length.
    void emptyWaitJumps() {
        Clock clock;
        clock.setVirtual();
        QElapsedTimer real;
        real.start();
        clock.waitForEvents(60 * 60 * 1000);
        QCOMPARE(clock.elapsedMs(), 60 * 60 * 1000);
        clock.sleep(250);
        QCOMPARE(clock.elapsedMs(), 60 * 60 * 1000 + 250);
        QCOMPARE(clock.tickCount(), (60 * 60 * 1000 + 250) / Clock::kTickMs);
        QVERIFY(real.elapsed() < kRealBoundMs);
    }

    // What is pending is served before the time moves: a queued call runs, the time stands.
    void pendingFirst() {
        Clock clock;
        clock.setVirtual();
        bool ran = false;
        QMetaObject::invokeMethod(
            qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
        clock.waitForEvents(1000);
        QVERIFY(ran);
        QCOMPARE(clock.elapsedMs(), 0);
    }

    // Timers of the clock fire at their loader time: a wait ends at the first one due, a
    // repeating one fires once a period, and one due during a pause fires at the next look.
    void timersOnVirtualTime() {
        Clock clock;
        clock.setVirtual();
        ClockTimer once(clock);
        once.setSingleShot(true);
        ClockTimer repeating(clock);
        QList<qint64> onceAt;
        QList<qint64> repeatingAt;
        connect(&once, &ClockTimer::timeout, [&] { onceAt << clock.elapsedMs(); });
        connect(&repeating, &ClockTimer::timeout, [&] { repeatingAt << clock.elapsedMs(); });
        once.start(4000);
        repeating.start(1500);
        while (clock.elapsedMs() < 5000)
            clock.waitForEvents(60 * 60 * 1000);
        QCOMPARE(onceAt, QList<qint64>{4000});
        QCOMPARE(repeatingAt, QList<qint64>({1500, 3000, 4500, 6000}));
        QVERIFY(!once.isActive());
        QVERIFY(repeating.isActive());
        repeating.stop();
        once.start(100);
        clock.sleep(300);
        QCOMPARE(onceAt.size(), 1); // a plain pause processes nothing
        clock.processEvents();
        QCOMPARE(onceAt.size(), 2);
    }

    // On real time a timer of the clock runs scaled.
    void timerOnRealTime() {
        Clock clock;
        QVERIFY(clock.setScale(0.01));
        ClockTimer timer(clock);
        timer.setSingleShot(true);
        bool fired = false;
        connect(&timer, &ClockTimer::timeout, [&fired] { fired = true; });
        timer.start(4000); // 40 ms
        QVERIFY(timer.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(fired, 3000);
        QVERIFY(!timer.isActive());
    }

    // On real time a plain pause watches the stop descriptor: it sleeps its length while the
    // descriptor stays silent, ends as soon as it becomes readable (also when a stop came
    // before the pause), and leaves the stop for the event loop to read.
    void plainPauseEndsOnAStop_data() {
        QTest::addColumn<int>("stopAfterMs"); // -1: no stop; 0: before the pause
        QTest::newRow("no stop") << -1;
        QTest::newRow("stop before the pause") << 0;
        QTest::newRow("stop during the pause") << 200;
    }
    void plainPauseEndsOnAStop() {
        QFETCH(int, stopAfterMs);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        Clock clock;
        clock.setStopDescriptor(fds[0]);
        if (stopAfterMs == 0)
            QCOMPARE(::write(fds[1], "x", 1), 1);
        std::thread signaller([&] {
            if (stopAfterMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                (void)!::write(fds[1], "x", 1);
            }
        });
        QElapsedTimer real;
        real.start();
        clock.sleep(stopAfterMs < 0 ? 300 : 8000);
        const qint64 ms = real.elapsed();
        signaller.join();
        qInfo("pause ended after %lld ms", static_cast<long long>(ms));
        if (stopAfterMs < 0)
            QVERIFY2(ms >= 295, QByteArray::number(ms).constData());
        else
            QVERIFY2(ms >= stopAfterMs && ms < stopAfterMs + kRealBoundMs,
                     QByteArray::number(ms).constData());
        pollfd pfd{fds[0], POLLIN, 0};
        QCOMPARE(::poll(&pfd, 1, 0), stopAfterMs < 0 ? 0 : 1); // still there to be read
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // A query answered by the unit: the reply is taken as soon as it is there, the loader's
    // time moves on only by its own pauses (200 ms before the CR, 100 ms after the reply).
    void replyWithoutWaiting() {
        LocalRig r(answering());
        QVERIFY(r.ok);
        QVERIFY(r.runScript(dir_.path(), "_QC \"VER\"\n"));
        QVERIFY2(r.interpreter.keptReply().contains("VERSION 2.1.0 APP"),
                 r.interpreter.keptReply().constData());
        QCOMPARE(r.clock.elapsedMs(), 300);
        QVERIFY(r.view.messages.isEmpty());
        QVERIFY(r.real.elapsed() < kRealBoundMs);
    }

    // A unit that never answers: the command timer, armed as the query goes out, ends the reply
    // wait after exactly its 4000 ms of loader time (the 200 ms pause before the CR among
    // them), without the loader sleeping them; the 100 ms pause after the reply follows.
    void commandTimeOut() {
        LocalRig r(silent());
        QVERIFY(r.ok);
        QVERIFY(!r.runScript(dir_.path(), "_QC \"VER\"\n"));
        QCOMPARE(r.view.messages,
                 QStringList({QStringLiteral("Timeout error! RS232 connection failure! Please "
                                             "check RS232 connection. Exiting script."),
                              QStringLiteral("Error! No response detected with _QC command")}));
        QCOMPARE(r.clock.elapsedMs(), 4000 + 100);
        QVERIFY(!r.commandTimer.isActive());
        QVERIFY(r.real.elapsed() < kRealBoundMs);
    }

    // The prompt wait of _TC on a silent unit runs its whole course of pauses and tick limits.
    void promptWaitsTimeOut() {
        LocalRig r(silent());
        QVERIFY(r.ok);
        QVERIFY(!r.runScript(dir_.path(), "_TC \"LOADR^M\"\n"));
        QCOMPARE(r.view.messages,
                 QStringList{QStringLiteral("Error! Unable to get response from unit(_TC)! Exiting "
                                            "script")});
        // 100 ms, four prompt waits of 65 ticks (each ends in the tick after its 65th), 1000 ms
        // and two 2500 ms pauses, and the last wait for the monitor prompt of 65 ticks.
        QVERIFY2(r.clock.elapsedMs() >= 100 + 1000 + 2 * 2500 + 5 * 65 * Clock::kTickMs,
                 qPrintable(QString::number(r.clock.elapsedMs())));
        QVERIFY2(r.clock.elapsedMs() <= 100 + 1000 + 2 * 2500 + 5 * 67 * Clock::kTickMs,
                 qPrintable(QString::number(r.clock.elapsedMs())));
        QVERIFY(r.real.elapsed() < kRealBoundMs);
    }

    // A driver queue that never empties ends the drain wait at its limit of loader time; the
    // wait asks again only after the line time of what the queue holds (100 bytes at 115200
    // baud: 9 ms), never spinning.
    void drainWaitOnVirtualTime() {
        int asks = 0;
        SocketAnswers answers;
        answers.unsent = [&asks] {
            ++asks;
            return 100;
        };
        LocalRig r(answering(), answers);
        QVERIFY(r.ok);
        r.comPort.setBaud(115200);
        QVERIFY(r.comPort.writeText("x"));
        QCOMPARE(r.comPort.waitDrained(300, r.clock), ComPort::DrainResult::NeverEmpties);
        QCOMPARE(r.clock.elapsedMs(), 300);
        QVERIFY2(asks >= 30 && asks <= 40, qPrintable(QString::number(asks)));
        QVERIFY(r.real.elapsed() < kRealBoundMs);
    }

    // A device that holds the bytes back ends the upload's first block with its own reason: a
    // queue that never empties, or CTS that stays low. The block's limit of loader time passes
    // without the loader sleeping it, and the unit takes no upload.
    void uploadOnALineThatHoldsBack_data() {
        QTest::addColumn<bool>("queueEmpties");
        QTest::addColumn<bool>("cts");
        QTest::addColumn<QString>("message");
        QTest::newRow("queue never empties")
            << false << true
            << QStringLiteral("Error! Output Buffer never empties. Check RS232 connection. "
                              "Cancel upload.");
        QTest::newRow("CTS stays low")
            << true << false
            << QStringLiteral("Error! CTS line not set. Check RS232 connection. Cancel upload.");
    }
    void uploadOnALineThatHoldsBack() {
        QFETCH(bool, queueEmpties);
        QFETCH(bool, cts);
        QFETCH(QString, message);
        SocketAnswers answers;
        if (!queueEmpties)
            answers.unsent = [] { return 100; };
        answers.modemLines = [cts] { return ModemLines{cts, true}; };
        LocalRig r(answering(), answers);
        QVERIFY(r.ok);
        int uploads = 0;
        r.unit.onUpload = [&uploads](const flash::sim::UploadResult&) { ++uploads; };
        QVERIFY(!writeTestFile(QDir(dir_.path()).filePath("image.bin"), testImage(3000)).isEmpty());
        QVERIFY(!r.runScript(dir_.path(),
                             "_TC \"LOADR^M\"\n_LF image.bin\n_LA 0x8000\n_LV 1.0\n_LD\n"));
        QCOMPARE(r.view.messages.value(0), message);
        QCOMPARE(uploads, 0);
        QVERIFY(r.clock.elapsedMs() >= 4000);
        QVERIFY(r.real.elapsed() < kRealBoundMs);
    }

    // The test line is a port like another: it opens again after a close, and the far end's
    // closing is the device going away, found by the next read or the next write.
    void testLineEnds_data() {
        QTest::addColumn<bool>("writing");
        QTest::newRow("found reading") << false;
        QTest::newRow("found writing") << true;
    }
    void testLineEnds() {
        QFETCH(bool, writing);
        LocalRig r(answering());
        QVERIFY(r.ok);
        QVERIFY(r.comPort.isPortAvailable(1));
        QVERIFY(r.comPort.clearToSend());
        QVERIFY(!r.comPort.hasModemLines());
        QCOMPARE(r.comPort.outputQueued(), 0);
        QString lost;
        connect(&r.comPort, &ComPort::deviceLost, [&lost](const QString& why) { lost = why; });
        r.comPort.close();
        QVERIFY(r.openPort());
        QVERIFY(lost.isEmpty());
        r.unit.hangUp();
        if (writing)
            QVERIFY(!r.comPort.writeText("x"));
        else
            r.clock.waitForEvents(1000);
        QVERIFY(!r.comPort.isOpen());
        QVERIFY(!lost.isEmpty());
        QVERIFY(!r.comPort.writeText("x"));
    }
};

QTEST_GUILESS_MAIN(tst_clock)
#include "tst_clock.moc"
