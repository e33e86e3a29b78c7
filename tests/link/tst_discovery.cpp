// Finding the unit, the port and baud menus, and the status lights, against simulated units on
// real pseudo-terminals.

#include "EngineFixture.h"
#include "SocketDevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

using namespace flash;
using namespace flash::test;

namespace {

const QString kNeverText = QStringLiteral("Note: Last successful COM port used is: Never");
// Expected where no port is configured (number 0), so that there is nothing to fall back on.
const QString kNoPortText = QStringLiteral(
    "Unable to open Hardware through COM ports. Select new COM port before proceeding");
const QString kFallbackText = QStringLiteral("Error opening Hardware via COM ports. Select new COM "
                                             "port/check RS232 connection before proceeding");
// Differs from kFallbackText in its wording ("thru", not "via"). The menu entry for a single port
// ends with this one, the searches and the opening of the configured port with the other, so the
// two must not be merged.
const QString kMenuFailText = QStringLiteral("Unable to open Hardware thru COM ports. Select new "
                                             "COM port/check RS232 connection before proceeding");

QString comFailMessage(int n) {
    return QStringLiteral("Error! Cannot establish communication using COM %1. Please check RS232 "
                          "connection")
        .arg(n);
}

// Where the units are: COM number -> options of flash-unit-sim ("-" for a bare pseudo-terminal
// that never answers).
using Units = QMap<int, QStringList>;

// Owns the far ends of the ports for one test. The tests declare it before their EngineHarness, so
// it is destroyed after it and the devices outlast the port that uses them.
struct Bench {
    std::vector<std::unique_ptr<SimUnit>> sims;
    std::vector<std::unique_ptr<TestLine>> lines;

    // Goes through the units in the order of their COM numbers, as a QMap is sorted by key;
    // sims.front() is therefore the unit with the lowest number. Stops with false at the first one
    // that does not start.
    bool start(const Units& units) {
        for (auto it = units.begin(); it != units.end(); ++it) {
            // The whole list must be the single entry "-"; an empty list is a simulated unit with
            // no options.
            if (it.value() == QStringList{"-"}) {
                lines.push_back(std::make_unique<TestLine>());
                if (!lines.back()->open(it.key()))
                    return false;
                continue;
            }
            sims.push_back(std::make_unique<SimUnit>());
            if (!sims.back()->start(it.value(), it.key()))
                return false;
        }
        return true;
    }
};

// No options: a unit that answers the probe, unlike kSilent.
const QStringList kUnit{};
const QStringList kSilent{"--silent"};

// A test line that runs at 38400 baud alone, as an adapter without the other rates would.
class FixedRateLine : public SocketDevice {
public:
    using SocketDevice::SocketDevice;
    // Looks at the baud rate alone. A refusal has to carry both parts: the reason, which
    // refusedRate() expects back word for word as the port's error, and the flag that it is the
    // rate that was refused.
    bool setFraming(const Framing& framing, LineRefusal* refusal) override {
        if (framing.baud == 38400)
            return true;
        refusal->reason = QStringLiteral("The device does not take %1 baud").arg(framing.baud);
        refusal->rate = true;
        return false;
    }
};

} // namespace

// Qt Test runs the private slots as test cases and calls a slot ending in _data first to get the
// rows for the one of the same name. Row values are fetched by column name and type, so a QFETCH
// must match its addColumn in both.
class tst_discovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    // Runs after each row as well as after each plain test, since tests put their own devices into
    // the shared testPorts().
    void cleanup() { isolatePorts(); }

    void startUpSearch_data();
    void startUpSearch();
    void silentUnitTakesTwoWaits();
    void unitInLoaderModeIsFoundAtOnce();
    void portZeroIsNeverAvailable();
    void availability_data();
    void availability();
    void busyDevice_data();
    void busyDevice();
    void unitGoneDuringTheProbe();
    void oneDeviceOneLoader();
    void probeUsesTheOpenPort_data();
    void probeUsesTheOpenPort();
    void noneMenu_data();
    void noneMenu();
    void comMenus_data();
    void comMenus();
    void searchAllMenu_data();
    void searchAllMenu();
    void openComPort_data();
    void openComPort();
    void baudMenu_data();
    void baudMenu();
    void refusedRate();
    void lightsShowTheModemLines();
    void statusLightsFollowThePort();
    void txdStaysLitThroughAStream();
};

void tst_discovery::startUpSearch_data() {
    QTest::addColumn<int>("configured");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<Units>("units");
    // 1 means that a unit was found; the test treats any other value as not found.
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("com"); // the port open afterwards, 0 for closed
    // The prompt character the last wait looked for: '#' when the first probe found the unit, '>'
    // when the second did. It is compared in rows that find a unit, so its value in the others has
    // no effect.
    QTest::addColumn<char>("waitFor");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("buttons");

    const QString found = QStringLiteral("Established communication on COM %1");
    // COM1 has a unit too, so the row fails if the search does not try the configured port first.
    QTest::newRow("unit on the configured port")
        << 3 << false << Units{{3, kUnit}, {1, kUnit}} << 1 << 3 << '#' << found.arg(3) << true;
    QTest::newRow("unit only on COM2")
        << 0 << false << Units{{2, kUnit}} << 1 << 2 << '#' << found.arg(2) << true;
    QTest::newRow("silent COM1, unit on COM2")
        << 0 << false << Units{{1, kSilent}, {2, kUnit}} << 1 << 2 << '#' << found.arg(2) << true;
    // This unit gives '>' as its prompt, so the wait for '#' cannot succeed and the search has to
    // go on to the second prompt on the same port.
    QTest::newRow("unit answers only with the second prompt")
        << 0 << false << Units{{1, {"--prompt", ">"}}} << 1 << 1 << '>' << found.arg(1) << true;
    QTest::newRow("no unit, no configured port")
        << 0 << false << Units{} << -1 << 0 << '>' << kNoPortText << false;
    // The port ends up open although no unit answered, so an open port alone does not mean that a
    // unit was found; lastFoundPort() stays 0.
    QTest::newRow("silent configured COM3 is opened without a unit")
        << 3 << false << Units{{3, kSilent}} << -1 << 3 << '>' << kFallbackText << true;
    // The same silent unit as in the row above, with automatic mode on: the port stays closed and
    // no status is left, yet the buttons are enabled.
    QTest::newRow("AUTOMATIC: no fallback open")
        << 3 << true << Units{{3, kSilent}} << -1 << 0 << '>' << QString() << true;
}

void tst_discovery::startUpSearch() {
    QFETCH(int, configured);
    QFETCH(bool, automatic);
    QFETCH(Units, units);
    QFETCH(int, result);
    QFETCH(int, com);
    QFETCH(char, waitFor);
    QFETCH(QString, status);
    QFETCH(bool, buttons);

    Bench bench;
    QVERIFY(bench.start(units));
    EngineHarness h(0.05);
    // Made before the search, so that it can see the search's prompt waits.
    const PromptWaits waits(h.engine);
    h.config.configuredPort = configured;
    h.config.automaticMode = automatic;

    QCOMPARE(h.engine.findUnit(), result == 1);

    const ComPort& port = h.comPort;
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.view.lastStatus(), status);
    QCOMPARE(port.isOpen(), com != 0);
    QCOMPARE(h.view.buttonsEnabled, buttons);
    QCOMPARE(h.view.busy, 0);
    // With no port left open there is no number, device or label to compare.
    if (com != 0) {
        QCOMPARE(port.comNumber(), com);
        QCOMPARE(port.deviceName(), testPorts().device(com));
        QCOMPARE(h.view.comLabel, QString::number(com));
    }
    if (result == 1) {
        QCOMPARE(waits.last(), Trace::character(waitFor));
        QCOMPARE(h.discovery.lastFoundPort(), com);
        QCOMPARE(h.view.baudLabel, QStringLiteral("38400"));
        // The view hears the port found without asking the engine.
        QCOMPARE(h.view.port.comNumber, com);
        QCOMPARE(h.view.port.device, testPorts().device(com));
        QCOMPARE(h.view.port.baud, 38400);
    } else {
        // Also holds for the row in which the fallback opened COM3: opening a port does not count
        // as finding a unit.
        QCOMPARE(h.discovery.lastFoundPort(), 0);
    }
}

void tst_discovery::silentUnitTakesTwoWaits() {
    SimUnit sim;
    QVERIFY(sim.start(kSilent));
    EngineHarness h(0.05);
    const PromptWaits waits(h.engine);

    // The time is taken from the harness's clock, the one whose ticks the limits below are counted
    // in.
    const qint64 start = h.clock.elapsedMs();
    QVERIFY(!h.discovery.probePort(1, h.interpreter.prompts()));
    const qint64 took = h.clock.elapsedMs() - start;

    // Two waits of 65 ticks (each more than 64 whole ticks); far below two of 265.
    QVERIFY2(took >= 2 * 64 * Clock::kTickMs, qPrintable(QString::number(took)));
    // The limits are 128 and 400 ticks. Two waits of 65 make 130, which fits with room for a slow
    // machine, while two waits of 265 would make 530 and fail.
    QVERIFY2(took < 2 * 200 * Clock::kTickMs, qPrintable(QString::number(took)));
    QVERIFY(!h.comPort.isOpen());
    // Shows that the second wait took place, and not just that the first one ran long.
    QCOMPARE(waits.last(), Trace::character(h.config.promptChar2));
    QCOMPARE(h.view.messages, QStringList());
    // A probe that gets no answer says nothing itself; messages and statuses about it come from
    // the menu and search calls that use it.
    QCOMPARE(h.view.statuses, QStringList());
    QCOMPARE(h.view.comLabel, QStringLiteral("None"));
}

void tst_discovery::unitInLoaderModeIsFoundAtOnce() {
    // A unit that answers a carriage return with the loader prompt: the probe for the monitor
    // prompt ends once that answer has stood alone for 100 ms, and the second probe finds it.
    SimUnit sim;
    QVERIFY(sim.start({"--prompt", ">"}));
    EngineHarness h(0.05);
    const PromptWaits waits(h.engine);

    const qint64 start = h.clock.elapsedMs();
    QVERIFY(h.discovery.probePort(1, h.interpreter.prompts()));
    const qint64 took = h.clock.elapsedMs() - start;

    // Far below the one wait of 65 ticks a probe for the monitor prompt used to sit out.
    QVERIFY2(took < 20 * Clock::kTickMs, qPrintable(QString::number(took)));
    // The unit was found by the second probe: the last wait was for the loader prompt.
    QCOMPARE(waits.last(), Trace::character(h.config.promptChar2));
    QCOMPARE(h.view.lastStatus(), QStringLiteral("Established communication on COM 1"));
}

void tst_discovery::portZeroIsNeverAvailable() {
    SimUnit sim;
    QVERIFY(sim.start());
    EngineHarness h(0.05);
    QVERIFY(h.openPort(1));
    // Asked of a separate ComPort, so that the harness's open port plays no part in the answer.
    QVERIFY(!ComPort(testPorts()).isPortAvailable(0));

    QVERIFY(!h.discovery.probePort(0, h.interpreter.prompts()));

    // No message, no status, and the port is left as it was.
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.view.statuses, QStringList());
    QVERIFY(h.comPort.isOpen());
    // The refused probe must not have moved the port to number 0 on its way out.
    QCOMPARE(h.comPort.comNumber(), 1);
}

// A path that exists is not enough: the regular file and the directory are there, but neither is a
// terminal.
void tst_discovery::availability_data() {
    QTest::addColumn<QString>("device"); // what COM1 names; "pty" for a pseudo-terminal
    QTest::addColumn<bool>("available");
    QTest::newRow("pseudo-terminal") << "pty" << true;
    QTest::newRow("no such node") << "/nonexistent/tty" << false;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("directory") << "/tmp" << false;
}

void tst_discovery::availability() {
    QFETCH(QString, device);
    QFETCH(bool, available);
    TestLine line;
    QTemporaryFile file;
    if (device == QLatin1String("pty")) {
        QVERIFY(line.open(1));
    } else {
        if (device == QLatin1String("file")) {
            QVERIFY(file.open());
            // Replaces the row's keyword with the real path. The file object lives to the end of
            // the test, so the path stays valid while the port is tried.
            device = file.fileName();
        }
        testPorts().set(1, device);
    }
    QCOMPARE(ComPort(testPorts()).isPortAvailable(1), available);

    // An absent port: no message, no status, nothing opened.
    EngineHarness h(0.05);
    // The pseudo-terminal is left out here, since this part is about ports that cannot be opened.
    if (!available) {
        QVERIFY(!h.discovery.probePort(1, h.interpreter.prompts()));
        QCOMPARE(h.view.messages, QStringList());
        QCOMPARE(h.view.statuses, QStringList());
        QVERIFY(!h.comPort.isOpen());
    }
}

void tst_discovery::busyDevice_data() {
    // The COM port the loader has open before it tries the busy COM2.
    QTest::addColumn<int>("openBefore"); // 0: closed
    QTest::newRow("closed port") << 0;
    QTest::newRow("open port moving to the busy one") << 1;
}

void tst_discovery::busyDevice() {
    QFETCH(int, openBefore);

    Bench bench;
    // COM1 needs no unit behind it, as it merely has to be open in the second row.
    QVERIFY(bench.start(Units{{1, {"-"}}, {2, kUnit}}));
    // Another program holds COM2: the availability test says yes, the open fails.
    ComPort other(testPorts());
    QVERIFY(other.setComNumber(2));
    QVERIFY(other.open());
    EngineHarness h(0.05);
    if (openBefore)
        QVERIFY(h.openPort(openBefore));
    // Being available says that the device is there, not that it is free, so the probe must still
    // cope with a failing open.
    QVERIFY(ComPort(testPorts()).isPortAvailable(2));

    QVERIFY(!h.discovery.probePort(2, h.interpreter.prompts()));

    QCOMPARE(h.view.messages,
             QStringList{QStringLiteral("Note: COM Port #2 is not responding/being used by other "
                                        "applications.")});
    // In the second row the port was open on COM1. It is not moved back there after the failure
    // but stays closed.
    QVERIFY(!h.comPort.isOpen());
    QCOMPARE(h.view.statuses, QStringList());
    // The failed attempt must not have disturbed the program that holds the device.
    QVERIFY(other.isOpen());
}

void tst_discovery::oneDeviceOneLoader() {
    // Two loaders, the second reaching the unit's device through a symlink (as through
    // /dev/serial/by-id/...), also as root: the second finds it busy and sends nothing.
    SimUnit sim;
    QVERIFY(sim.start(kUnit, 1));
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb-Unit-if00"));
    // COM1 and COM2 now lead to one device under two paths, so a check that compared path names
    // would miss that it is in use.
    QVERIFY(QFile::link(sim.device(), link));
    testPorts().set(2, link);

    EngineHarness first(0.05);
    QVERIFY(first.discovery.probePort(1, first.interpreter.prompts()));
    QVERIFY(first.comPort.isOpen());
    QByteArray firstGot;
    // Connected after the first loader's probe has ended, so the answer to that probe is not
    // gathered. Whatever arrives from here on would have been caused by the second loader.
    connect(&first.comPort, &ComPort::dataReceived, this,
            [&](const QByteArray& bytes) { firstGot += bytes; });

    EngineHarness second(0.05);
    QSignalSpy failures(&second.comPort, &ComPort::openFailed);
    QVERIFY(!second.discovery.probePort(2, second.interpreter.prompts()));
    QCOMPARE(second.view.messages,
             QStringList{QStringLiteral("Note: COM Port #2 is not responding/being used by other "
                                        "applications.")});
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().at(1).toString().contains(QStringLiteral("busy")),
             qPrintable(failures.first().at(1).toString()));
    // The open has to fail before anything is written: a carriage return sent first would already
    // have reached the unit.
    QCOMPARE(second.comPort.bytesWrittenTotal(), qint64(0));
    // No carriage return of the second reached the unit: it would have answered the first.
    QTest::qWait(200);
    QCOMPARE(firstGot, QByteArray());

    // Once the first lets go, the device is free for the second.
    first.comPort.close();
    // The same loader and the same link as before, so the earlier failure must leave nothing
    // behind that prevents a later open.
    QVERIFY(second.discovery.probePort(2, second.interpreter.prompts()));
}

void tst_discovery::unitGoneDuringTheProbe() {
    SimUnit sim;
    QVERIFY(sim.start(kSilent));
    EngineHarness h(0.05);
    // The unit goes away while the first prompt wait runs.
    QObject context;
    // The timer fires inside the probe, whose wait lets events through. Tying it to context, which
    // is destroyed before sim, cancels it if the test returns early, so the lambda cannot reach a
    // unit that is gone.
    QTimer::singleShot(50, &context, [&sim] { sim.stop(); });

    QVERIFY(!h.discovery.probePort(1, h.interpreter.prompts()));

    // Not the text for a busy port, which also speaks of other applications: this port did open
    // and was lost afterwards.
    QCOMPARE(h.view.messages, QStringList{QStringLiteral("Note: COM Port #1 is not responding.")});
    QVERIFY(!h.comPort.isOpen());
    QCOMPARE(h.discovery.lastFoundPort(), 0);
}

void tst_discovery::probeUsesTheOpenPort_data() {
    QTest::addColumn<int>("openOn");
    // A move counts twice, once for closing COM2 and once for opening COM1.
    QTest::addColumn<int>("reopenings"); // openChanged signals during the probe
    QTest::newRow("already open on COM1: not opened again") << 1 << 0;
    QTest::newRow("open on COM2: moved to COM1 first") << 2 << 2;
}

void tst_discovery::probeUsesTheOpenPort() {
    QFETCH(int, openOn);
    QFETCH(int, reopenings);

    Bench bench;
    QVERIFY(bench.start(Units{{1, kUnit}, {2, kUnit}}));
    EngineHarness h(0.05);
    QVERIFY(h.openPort(openOn));
    // Created after openPort(), so that the opening done by the test itself is not counted.
    QSignalSpy openChanges(&h.comPort, &ComPort::openChanged);

    QVERIFY(h.discovery.probePort(1, h.interpreter.prompts()));

    QCOMPARE(openChanges.size(), reopenings);
    QCOMPARE(h.comPort.comNumber(), 1);
    // The units start in the order of their COM numbers, so the front one is COM1's.
    QCOMPARE(h.comPort.deviceName(), bench.sims.front()->device());
    QCOMPARE(h.discovery.lastFoundPort(), 1);
}

void tst_discovery::noneMenu_data() {
    QTest::addColumn<int>("successOn"); // 0: no success before
    QTest::addColumn<QString>("status");
    QTest::newRow("before any success") << 0 << kNeverText;
    QTest::newRow("after a success on COM2")
        << 2 << QStringLiteral("Note: Last successful COM port used is: 2");
}

void tst_discovery::noneMenu() {
    QFETCH(int, successOn);
    QFETCH(QString, status);

    Bench bench;
    QVERIFY(bench.start(Units{{1, kUnit}, {2, kUnit}}));
    EngineHarness h(0.05);
    // A probe records the port as a success, whereas openPort() merely opens it. The row with 0
    // therefore has an open port but no success to report.
    if (successOn)
        QVERIFY(h.discovery.probePort(successOn, h.interpreter.prompts()));
    else
        QVERIFY(h.openPort(1));

    h.discovery.chooseNoPort();

    QCOMPARE(h.view.lastStatus(), status);
    QCOMPARE(h.view.comLabel, QStringLiteral("None"));
    QVERIFY(!h.view.buttonsEnabled);
    QVERIFY(!h.comPort.isOpen());
    // Choosing no port clears the number as well as closing the device, while the last success is
    // kept apart from both.
    QCOMPARE(h.comPort.comNumber(), 0);
    QCOMPARE(h.discovery.lastFoundPort(), successOn); // never reset
    QCOMPARE(h.view.messages, QStringList());
}

void tst_discovery::comMenus_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<Units>("units");
    // Chooses None first, which sets the port number to 0 and disables the buttons, so the row
    // also shows that the menu recovers from that.
    QTest::addColumn<bool>("noneFirst");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("label");

    QTest::newRow("COM1 finds the unit") << 1 << Units{{1, kUnit}} << false << true << "1";
    QTest::newRow("COM2 finds the unit after None")
        << 2 << Units{{2, kUnit}} << true << true << "2";
    QTest::newRow("COM1 with a silent unit") << 1 << Units{{1, kSilent}} << false << false << "1";
    // The port number stays 0: the label shows the component's number.
    QTest::newRow("COM2 without a device after None") << 2 << Units{} << true << false << "0";
}

void tst_discovery::comMenus() {
    QFETCH(int, n);
    QFETCH(Units, units);
    QFETCH(bool, noneFirst);
    QFETCH(bool, found);
    QFETCH(QString, label);

    Bench bench;
    QVERIFY(bench.start(units));
    EngineHarness h(0.05);
    if (noneFirst) {
        h.discovery.chooseNoPort();
        QVERIFY(!h.view.buttonsEnabled);
    }
    // Drops what chooseNoPort() left in the view, so that the lists below hold just what the menu
    // call adds.
    h.view.statuses.clear();
    h.view.busy = 0;
    int busyDuring = 0;
    // The busy count is back to 0 by the time choosePort() returns, so it has to be read at the
    // moment the message appears.
    h.view.onMessage = [&](const QString&) { busyDuring = h.view.busy; };

    if (n == 1)
        h.discovery.choosePort(1, h.interpreter.prompts());
    else
        h.discovery.choosePort(2, h.interpreter.prompts());

    const QString checking = QStringLiteral("Checking COM %1.... Please wait.... ").arg(n);
    const QString established = QStringLiteral("Established communication on COM %1").arg(n);
    QCOMPARE(h.view.statuses.first(), checking);
    if (found) {
        // The success text is expected twice: the probe sets it when it finds the unit, and the
        // menu sets it once more at the end.
        QCOMPARE(h.view.statuses, (QStringList{checking, established, established}));
        QCOMPARE(h.view.messages, QStringList());
        QVERIFY(h.comPort.isOpen());
    } else {
        // The checking text is followed by the failure text alone, as the probe adds no status of
        // its own when it fails.
        QCOMPARE(h.view.statuses, (QStringList{checking, kMenuFailText}));
        QCOMPARE(h.view.messages, QStringList{comFailMessage(n)});
        QCOMPARE(busyDuring, 1); // the hourglass stays while the message is shown
        QVERIFY(!h.comPort.isOpen());
    }
    // Whatever the outcome.
    QVERIFY(h.view.buttonsEnabled);
    QVERIFY(h.lights.monitoring());
    QCOMPARE(h.view.comLabel, label);
    QCOMPARE(h.view.busy, 0);
}

void tst_discovery::searchAllMenu_data() {
    QTest::addColumn<int>("configured");
    QTest::addColumn<Units>("units");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("buttons");
    // Monitoring follows a found unit, not an open port: the row with COM3 ends with the port open
    // and the buttons enabled, yet without monitoring.
    QTest::addColumn<bool>("monitoring");
    QTest::addColumn<int>("com");

    QTest::newRow("unit on COM2") << 0 << Units{{2, kUnit}}
                                  << QStringLiteral("Established communication on COM 2") << true
                                  << true << 2;
    // A bare pseudo-terminal is enough here, since the fallback opens the configured port without
    // needing an answer.
    QTest::newRow("no unit, COM3 configured and present")
        << 3 << Units{{3, {"-"}}} << kFallbackText << true << false << 3;
    QTest::newRow("no unit, no configured port")
        << 0 << Units{} << kNoPortText << false << false << 0;
}

void tst_discovery::searchAllMenu() {
    QFETCH(int, configured);
    QFETCH(Units, units);
    QFETCH(QString, status);
    QFETCH(bool, buttons);
    QFETCH(bool, monitoring);
    QFETCH(int, com);

    Bench bench;
    QVERIFY(bench.start(units));
    EngineHarness h(0.05);
    h.config.configuredPort = configured;

    h.discovery.searchAll(h.interpreter.prompts());

    QCOMPARE(h.view.lastStatus(), status);
    QCOMPARE(h.view.buttonsEnabled, buttons);
    QCOMPARE(h.lights.monitoring(), monitoring);
    QCOMPARE(h.comPort.isOpen(), com != 0);
    // With no port open the label is not compared.
    if (com)
        QCOMPARE(h.view.comLabel, QString::number(com));
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.view.busy, 0);
}

void tst_discovery::openComPort_data() {
    QTest::addColumn<int>("configured");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("openBefore"); // 0: closed
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("com"); // open afterwards on; 0 closed
    // "None" is what the label shows before anything sets it. The harness's openPort() does not
    // touch it, so a row that opens a port beforehand can tell whether the call under test changed
    // it.
    QTest::addColumn<QString>("label");

    QTest::newRow("no configured port: port unchanged")
        << 0 << true << 1 << kNoPortText << 1 << "None";
    // The expected status is the same text whether the open succeeds or fails, so the state of the
    // port, not the status, tells the rows apart.
    QTest::newRow("configured COM3 opens") << 3 << true << 0 << kFallbackText << 3 << "3";
    // 0x10003 is 65539; its low 16 bits are 0x0003, so COM3 is opened.
    QTest::newRow("only the low 16 bits count")
        << 0x10003 << true << 0 << kFallbackText << 3 << "3";
    // A port that is open once it has moved is left as it is, labels included.
    QTest::newRow("open COM1 moves to COM3") << 3 << true << 1 << kFallbackText << 3 << "None";
    // The port leaves COM1 before the open of COM3 is tried, so a missing COM3 costs the
    // connection it had.
    QTest::newRow("open COM1, configured COM3 absent: closed, no message")
        << 3 << false << 1 << kFallbackText << 0 << "None";
    QTest::newRow("already open on COM3: labels untouched")
        << 3 << true << 3 << kFallbackText << 3 << "None";
    QTest::newRow("configured COM3 absent: no message")
        << 3 << false << 0 << kFallbackText << 0 << "None";
}

void tst_discovery::openComPort() {
    QFETCH(int, configured);
    QFETCH(bool, present);
    QFETCH(int, openBefore);
    QFETCH(QString, status);
    QFETCH(int, com);
    QFETCH(QString, label);

    TestLine com1;
    QVERIFY(com1.open(1));
    TestLine com3;
    // Without this line COM3 has no device, which is the absent case.
    if (present)
        QVERIFY(com3.open(3));
    EngineHarness h(0.05);
    h.config.configuredPort = configured;
    if (openBefore)
        QVERIFY(h.openPort(openBefore));

    h.discovery.openConfiguredPort();

    // Compares the whole list, so a second status would fail the test too.
    QCOMPARE(h.view.statuses, QStringList{status});
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.comPort.isOpen(), com != 0);
    if (com)
        QCOMPARE(h.comPort.comNumber(), com);
    QCOMPARE(h.view.comLabel, label);
    // The buttons depend on whether a port is configured, not on whether it opened: they are
    // enabled even in the rows where COM3 is absent.
    QCOMPARE(h.view.buttonsEnabled, configured != 0);
}

void tst_discovery::baudMenu_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("open");
    for (int rate : {1200, 2400, 9600, 19200, 38400, 57600})
        QTest::addRow("%d, port open", rate) << rate << true;
    // The rate must be kept while no device is there to take it.
    QTest::newRow("9600, port closed") << 9600 << false;
}

void tst_discovery::baudMenu() {
    QFETCH(int, rate);
    QFETCH(bool, open);

    TestLine line;
    QVERIFY(line.open(1));
    EngineHarness h(0.05);
    ComPort& port = h.comPort;
    // A closed port already has number 1 in a new harness, which is why the view can be expected
    // to name COM1 in both cases.
    if (open)
        QVERIFY(h.openPort(1));
    else
        QCOMPARE(port.comNumber(), 1);

    h.discovery.chooseBaud(rate);

    QCOMPARE(h.view.baudLabel, QString::number(rate));
    QCOMPARE(h.view.port.baud, rate);
    QCOMPARE(h.view.port.comNumber, 1);
    QCOMPARE(port.baud(), rate);
    QCOMPARE(port.isOpen(), open);
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.view.statuses, QStringList());
    // Changing the rate must send nothing to the device. This is checked before the closed port is
    // opened below.
    QCOMPARE(line.received(), QByteArray()); // no prompt exchange
    if (!open)
        QVERIFY(port.open()); // a closed port takes the rate at its next open
    // The line itself runs at the new rate at once.
    QCOMPARE(line.lineBaud(), rate);
}

void tst_discovery::refusedRate() {
    // The rate menu tells a rate the open device does not take, and the port keeps its rate; a
    // closed port takes it, and its next open fails with the device's reason.
    SocketLine line;
    QVERIFY(line.open());
    // The opener gets the COM number and gives a device for COM1 alone; a null pointer stands for
    // a port that does not exist.
    EngineHarness h(kVirtualTime, [&line](int n) -> std::unique_ptr<LineDevice> {
        return n == 1 ? std::make_unique<FixedRateLine>(line.end()) : nullptr;
    });
    QVERIFY(h.openPort(1));

    // Goes through the engine, not the discovery object as baudMenu() does, and expects the
    // refusal as a message in the view.
    h.engine.chooseBaud(57600);

    QCOMPARE(h.view.messages, QStringList{QStringLiteral("Error! COM Port #1 does not take 57600 "
                                                         "baud; it stays at 38400 baud.")});
    // The label and the view's port must go on showing the rate in force, not the one that was
    // asked for.
    QCOMPARE(h.view.baudLabel, QStringLiteral("38400"));
    QCOMPARE(h.view.port.baud, 38400);
    QCOMPARE(h.comPort.baud(), 38400);
    QVERIFY(h.comPort.isOpen());

    h.comPort.close();
    // Succeeds because a closed port has no device to ask; the refusal comes with the open below.
    QVERIFY(h.comPort.setBaud(57600));
    QSignalSpy failures(&h.comPort, &ComPort::openFailed);
    QVERIFY(!h.comPort.open());
    const QString reason = QStringLiteral("The device does not take 57600 baud");
    QCOMPARE(h.comPort.errorString(), reason);
    QCOMPARE(failures.size(), 1);
    // The signal carries the device's name first and the reason second.
    QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("test line %1").arg(line.end()));
    QCOMPARE(failures.at(0).at(1).toString(), reason);
}

void tst_discovery::lightsShowTheModemLines() {
    // A device with modem lines lights DCD and CTS as they are, looked at once per tick.
    SocketLine line;
    QVERIFY(line.open());
    // CTS comes first and DCD second, as the checks below show: this value lights DCD and leaves
    // CTS dark.
    ModemLines modem{false, true};
    SocketAnswers answers;
    // Captured by reference, so the assignment further down changes what the device reports
    // without opening it again.
    answers.modemLines = [&modem] { return modem; };
    EngineHarness h(kVirtualTime, [&line, &answers](int n) -> std::unique_ptr<LineDevice> {
        return n == 1 ? std::make_unique<SocketDevice>(line.end(), answers) : nullptr;
    });
    StatusLightController& lights = h.lights;
    lights.setMonitoring(true);
    QVERIFY(h.openPort(1));
    QVERIFY(h.comPort.hasModemLines());
    QVERIFY(lights.dcd());
    QVERIFY(!lights.cts());

    modem = {true, false};
    // Two ticks, because the lines are looked at once per tick: whatever the phase of the timer,
    // at least one look falls into the wait.
    h.clock.waitForEvents(2 * Clock::kTickMs);
    QVERIFY(!lights.dcd());
    QVERIFY(lights.cts());
}

void tst_discovery::statusLightsFollowThePort() {
    TestLine line;
    QVERIFY(line.open(1));
    EngineHarness h(0.2);
    StatusLightController& lights = h.lights;
    // Puts the four lights into one string in the order TXD, RXD, DCD, CTS, with "-" for a dark
    // one, so a single comparison covers them all.
    auto lit = [&lights] {
        return QStringLiteral("%1%2%3%4")
            .arg(lights.txd() ? "T" : "-", lights.rxd() ? "R" : "-", lights.dcd() ? "D" : "-",
                 lights.cts() ? "C" : "-");
    };

    // Monitoring asked for while the port is closed: unlit until it opens.
    lights.setMonitoring(true);
    // Even CTS is dark here, although it lights as soon as the port opens.
    QCOMPARE(lit(), QStringLiteral("----"));
    QVERIFY(h.openPort(1));
    // A pseudo-terminal has no modem lines: CTS reads as asserted, DCD as low.
    QCOMPARE(lit(), QStringLiteral("---C"));

    QVERIFY(line.write("x"));
    QTRY_VERIFY(lights.rxd());
    QTRY_VERIFY(!lights.rxd()); // about one tick
    h.comPort.writeText("y");
    // Checked without waiting: the light must be on when writeText() returns. RXD above needs a
    // wait, as its byte has to come in through the event loop first.
    QVERIFY(lights.txd());
    QTRY_VERIFY(!lights.txd());

    h.comPort.writeText("z");
    // Closed while TXD is still lit from the write just before. All lights must go out with the
    // close itself, not at the next tick.
    h.comPort.close();
    QCOMPARE(lit(), QStringLiteral("----"));
}

// A stream of transmissions closer together than a tick keeps TXD lit; it goes out one tick after
// the last of them, never earlier. Late timers (a busy machine) only make it go out later, so the
// case looks at the moments it went out, not at how long it stayed lit.
void tst_discovery::txdStaysLitThroughAStream() {
    TestLine line;
    QVERIFY(line.open(1));
    line.setReading(true);
    EngineHarness h(0.4);
    StatusLightController& lights = h.lights;
    lights.setMonitoring(true);
    QVERIFY(h.openPort(1));
    // The length of a tick in real milliseconds at this harness's speed, needed because
    // QElapsedTimer and qWait() count real time.
    const qint64 tickMs = h.clock.scaled(Clock::kTickMs);

    QElapsedTimer sinceLast;
    std::vector<qint64> outAfter; // real ms from the last transmission to each going out
    // Runs on a change of any light but notes the time just when TXD is dark, so each entry tells
    // how long after the latest write that was.
    connect(&lights, &StatusLightController::changed, &lights, [&] {
        if (!lights.txd())
            outAfter.push_back(sinceLast.elapsed());
    });
    QElapsedTimer stream;
    stream.start();
    // Lasts four ticks with a write about every fifth of a tick, some twenty in all. A light timed
    // from the first write alone would go out in the middle of the stream.
    while (stream.elapsed() < 4 * tickMs) {
        h.comPort.writeText("y");
        sinceLast.start();
        QVERIFY(lights.txd());
        // Waits with the event loop running, so the light's timer can fire between writes; a plain
        // sleep would hide a light that goes out too soon.
        QTest::qWait(static_cast<int>(tickMs / 5));
    }
    QTRY_VERIFY(!lights.txd());
    // Guards the loop below, which would pass without checking anything if no going out had been
    // noted.
    QVERIFY(!outAfter.empty());
    // The 1 ms of tolerance allows for times cut to whole milliseconds and for sinceLast starting
    // just after the write it measures from.
    for (const qint64 after : outAfter)
        QVERIFY2(after >= tickMs - 1, qPrintable(QStringLiteral("out %1 ms after a transmission, "
                                                                "tick %2 ms")
                                                     .arg(after)
                                                     .arg(tickMs)));
}

QTEST_GUILESS_MAIN(tst_discovery)
#include "tst_discovery.moc"
