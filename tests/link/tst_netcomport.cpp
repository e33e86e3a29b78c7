// The port over the network devices, against a device server played by the test on the
// loopback interface: what the port tells of the device server (warnings), the modem lines it
// tells after the open, a suspended flow, data the device read while it waited for answers, and
// the pace of the blocks at the line's rate.

#include "DeviceServer.h"
#include "core/Clock.h"
#include "link/ComPort.h"
#include "link/Rfc2217Line.h"
#include "link/TcpLine.h"
#include "link/WirePace.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <poll.h>

using namespace flash;
using namespace flash::test;

namespace {

// A port whose COM1 is the device server's port on the loopback interface; raw TCP or RFC 2217
// with a short answer limit.
std::unique_ptr<ComPort> portTo(quint16 serverPort, bool raw = false) {
    return std::make_unique<ComPort>([serverPort, raw](int n) -> std::unique_ptr<LineDevice> {
        if (n != 1)
            return nullptr;
        const QString host = QStringLiteral("127.0.0.1");
        if (raw)
            return std::make_unique<TcpLine>(host, serverPort);
        return std::make_unique<Rfc2217Line>(host, serverPort, kConnectLimitMs, 300);
    });
}

// The texts the port warned about so far.
QStringList warnings(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& signal : spy)
        texts << signal.at(1).toString();
    return texts;
}

} // namespace

class tst_netcomport : public QObject {
    Q_OBJECT

private slots:
    void warnings_data();
    void warnings();
    void modemLinesAfterOpen_data();
    void modemLinesAfterOpen();
    void suspendedFlowDoesNotSpin();
    void dataReadDuringASetting();
    void blocksGoAtTheLinesPace_data();
    void blocksGoAtTheLinesPace();
    void connectionLostDuringTheDrain_data();
    void connectionLostDuringTheDrain();
};

void tst_netcomport::warnings_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QSet<int>>("silent");
    QTest::addColumn<QStringList>("atOpen");
    QTest::addColumn<QStringList>("afterRate");
    const QString keeps = QStringLiteral("the device server keeps its own rate and framing (%1 "
                                         "baud is not set there)");
    QTest::newRow("RFC 2217, all answered")
        << false << QSet<int>{} << QStringList{} << QStringList{};
    QTest::newRow("RFC 2217, rate unanswered")
        << false << QSet<int>{1}
        << QStringList{QStringLiteral("the device server did not confirm the rate")}
        << QStringList{QStringLiteral("the device server did not confirm the rate")};
    QTest::newRow("raw TCP") << true << QSet<int>{} << QStringList{keeps.arg(38400)}
                             << QStringList{keeps.arg(115200)};
}

void tst_netcomport::warnings() {
    // What the device server did not confirm is told after the open and after a rate change;
    // a raw TCP port says that it keeps the server's rate.
    QFETCH(bool, raw);
    QFETCH(QSet<int>, silent);
    QFETCH(QStringList, atOpen);
    QFETCH(QStringList, afterRate);
    ServerPlan plan;
    plan.telnet = !raw;
    plan.silent = silent;
    DeviceServer server(plan);
    const std::unique_ptr<ComPort> port = portTo(server.port(), raw);
    QSignalSpy warned(port.get(), &ComPort::warned);
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    QCOMPARE(::warnings(warned), atOpen);
    for (const QList<QVariant>& signal : warned)
        QCOMPARE(signal.at(0).toString(), port->deviceName());
    warned.clear();
    QVERIFY(port->setBaud(115200));
    QCOMPARE(::warnings(warned), afterRate);
}

void tst_netcomport::modemLinesAfterOpen_data() {
    QTest::addColumn<QByteArray>("states");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("dcd");
    // A server on a device without lines tells them all low: they stay unknown.
    QTest::newRow("all low, never up") << QByteArray(2, '\0') << true << false;
    QTest::newRow("CTS low, DCD up") << QByteArray("\x80") << false << true;
    QTest::newRow("CTS up, then all low") << QByteArray("\x10\x00", 2) << false << false;
    QTest::newRow("CTS and DCD up") << QByteArray("\x90") << true << true;
}

void tst_netcomport::modemLinesAfterOpen() {
    // The device server tells its lines after the open: the port's CTS follows them from then
    // on, as a local device's would.
    QFETCH(QByteArray, states);
    QFETCH(bool, cts);
    QFETCH(bool, dcd);
    DeviceServer server;
    const std::unique_ptr<ComPort> port = portTo(server.port());
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    QVERIFY(port->hasModemLines());
    QVERIFY(port->clearToSend()); // not told yet
    for (const char state : states)
        server.send(comPortFrame(107, QByteArray(1, state)));
    server.send("end");
    QSignalSpy received(port.get(), &ComPort::dataReceived);
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 5000);
    QCOMPARE(port->clearToSend(), cts);
    QCOMPARE(port->carrierDetect(), dcd);
}

void tst_netcomport::suspendedFlowDoesNotSpin() {
    // While the server has suspended the flow, the socket has room but the device takes
    // nothing: the port waits for the resume without waking the event loop again and again.
    DeviceServer server;
    const std::unique_ptr<ComPort> port = portTo(server.port());
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    server.send(comPortFrame(108, {}));
    server.send("x");
    QSignalSpy received(port.get(), &ComPort::dataReceived);
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 5000);

    QVERIFY(port->writeText("held back"));
    QCOMPARE(port->outputQueued(), 9);
    int wakeUps = 0;
    const QMetaObject::Connection counting =
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                [&wakeUps] { ++wakeUps; });
    QTest::qWait(300);
    disconnect(counting);
    QVERIFY2(wakeUps < 50, QByteArray::number(wakeUps).constData());
    QVERIFY(server.data().isEmpty());

    server.send(comPortFrame(109, {}));
    QVERIFY(server.waitFor([&] {
        QCoreApplication::processEvents();
        return server.data() == "held back";
    }));
}

void tst_netcomport::dataReadDuringASetting() {
    // Data that reached the device while it waited for the server's answers is delivered
    // although nothing more arrives on the socket.
    ServerPlan plan;
    plan.silent = {1}; // the rate: the device waits its whole answer limit
    DeviceServer server(plan);
    const std::unique_ptr<ComPort> port = portTo(server.port());
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    QSignalSpy received(port.get(), &ComPort::dataReceived);
    server.send("prompt>");
    pollfd p{port->descriptor(), POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 5000), 1);
    port->setBaud(9600); // reads the socket while it waits
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 2000);
    QCOMPARE(received.first().first().toByteArray(), QByteArray("prompt>"));
}

void tst_netcomport::blocksGoAtTheLinesPace_data() {
    QTest::addColumn<bool>("raw");
    QTest::newRow("RFC 2217") << false;
    QTest::newRow("raw TCP") << true;
}

void tst_netcomport::blocksGoAtTheLinesPace() {
    // The server takes every byte at once, as one with a large receive queue does, but its line
    // sends them at the rate it was given: a block counts as gone only when the line has sent
    // it, up to the lead allowed for the network's round trip.
    QFETCH(bool, raw);
    DeviceServer server;
    const std::unique_ptr<ComPort> port = portTo(server.port(), raw);
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    QVERIFY(port->setBaud(115200));
    const QByteArray block(2000, 'x');
    constexpr int kBlocks = 4;
    Clock clock;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kBlocks; ++i) {
        QVERIFY(port->writeBlock(block.constData(), block.size(), ComPort::Rest::ByDrain));
        QCOMPARE(port->waitDrained(10000, clock), ComPort::DrainResult::Sent);
    }
    const qint64 took = elapsed.elapsed();
    QVERIFY(server.waitFor([&] { return server.data().size() == kBlocks * block.size(); }));
    // 8000 bytes at 115200 baud, 10 bits each: 694 ms on the line.
    const qint64 lineMs = kBlocks * block.size() * 10 * 1000 / 115200;
    QVERIFY2(took >= lineMs - WirePace::kLeadMs - 5,
             qPrintable(QStringLiteral("%1 ms for %2 ms of line time").arg(took).arg(lineMs)));
    qInfo() << took << "ms for" << lineMs << "ms of line time";
}

void tst_netcomport::connectionLostDuringTheDrain_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("reset");
    QTest::newRow("RFC 2217, reset") << false << true;
    QTest::newRow("RFC 2217, closed") << false << false;
    QTest::newRow("raw TCP, reset") << true << true;
}

void tst_netcomport::connectionLostDuringTheDrain() {
    // The server goes while the port waits for a block to leave: the wait ends with the port
    // closed and the reason, not with a queue that never empties (a reset freezes the
    // connection's count of unsent bytes).
    QFETCH(bool, raw);
    QFETCH(bool, reset);
    DeviceServer server;
    const std::unique_ptr<ComPort> port = portTo(server.port(), raw);
    QVERIFY2(port->open(), qPrintable(port->errorString()));
    QVERIFY(port->setBaud(9600)); // a block of 2000 bytes: 2.1 s on the line
    const QByteArray block(2000, 'x');
    QVERIFY(port->writeBlock(block.constData(), block.size(), ComPort::Rest::ByDrain));
    QTimer::singleShot(300, [&server, reset] { server.closeClient(reset); });
    Clock clock;
    QCOMPARE(port->waitDrained(10000, clock), ComPort::DrainResult::Closed);
    QVERIFY(!port->isOpen());
    const QString why = port->errorString();
    QVERIFY2(why.contains(reset ? QStringLiteral("reset") : QStringLiteral("closed")),
             qPrintable(why));
}

QTEST_GUILESS_MAIN(tst_netcomport)
#include "tst_netcomport.moc"
