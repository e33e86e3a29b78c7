// The control lines a script sets (_SL), through the engine and its port: over RFC 2217 against a
// device server played by the test (the SET-CONTROL bytes in order, the wait after a line, the
// break's length, a line the server did not confirm, a stop that cuts a break short but never
// leaves it on), and the refusal, naming the device and the line, of the devices without lines:
// the simulated unit's pseudo-terminal and a raw TCP port.

#include "DeviceServer.h"
#include "EngineFixture.h"
#include "PtyPair.h"
#include "link/Rfc2217Line.h"
#include "link/SerialLine.h"
#include "link/TcpLine.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/ioctl.h>

using namespace flash;
using namespace flash::test;

namespace {

// COM1 is the device server's port on the loopback interface: RFC 2217 (with a short answer
// limit) or raw TCP.
LineOpener serverPort(quint16 port, bool raw = false) {
    return [port, raw](int n) -> std::unique_ptr<LineDevice> {
        if (n != 1)
            return nullptr;
        const QString host = QStringLiteral("127.0.0.1");
        if (raw)
            return std::make_unique<TcpLine>(host, port);
        return std::make_unique<Rfc2217Line>(host, port, kConnectLimitMs, 300);
    };
}

// The SET-CONTROL values for BREAK, DTR and RTS the client sent, in order (the handshake's,
// sent at the open, left out).
QByteArray setControls(const DeviceServer& server) {
    QByteArray values;
    for (const QByteArray& command : server.commands()) {
        if (command.size() == 3 && command.startsWith("\x2c\x05") && command[2] >= 5 &&
            command[2] <= 12)
            values += command[2];
    }
    return values;
}

const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");

} // namespace

class tst_controllines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void overRfc2217();
    void unconfirmedLineWarns();
    void stopEndsTheBreakEarly();
    void refused_data();
    void refused();
    void pseudoTerminalRefusesEveryLine();
};

void tst_controllines::overRfc2217() {
    // Each line as SET-CONTROL in the script's order; a wait after a line and a break last their
    // milliseconds; the trace and the view tell each line.
    DeviceServer server;
    EngineHarness h(1.0, serverPort(server.port()));
    QVERIFY2(h.openPort(1), qPrintable(h.comPort.errorString()));
    const QString device = h.comPort.deviceName();
    QStringList trace;
    h.engine.setTrace([&trace](const QString& line) { trace << line; });
    QTemporaryDir dir;
    h.runScript(dir.path(), "_SL DTR 0\n_SL DTR 1\n_SL RTS 0 300\n_SL RTS 1\n_SL BREAK 250\n");
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.view.lastStatus(), kSuccess);
    // DTR off, on; RTS off, on; BREAK on, off.
    QCOMPARE(setControls(server), QByteArray("\x09\x08\x0c\x0b\x05\x06"));
    const qint64 waited = server.commandAt("\x2c\x05\x0b") - server.commandAt("\x2c\x05\x0c");
    QVERIFY2(waited >= 300, QByteArray::number(waited).constData());
    const qint64 broke = server.commandAt("\x2c\x05\x06") - server.commandAt("\x2c\x05\x05");
    QVERIFY2(broke >= 250, QByteArray::number(broke).constData());
    QCOMPARE(h.view.controlLines,
             QStringList({"DTR 0 0", "DTR 1 0", "RTS 0 300", "RTS 1 0", "BREAK 250"}));

    QStringList told;
    for (const QString& line : trace) {
        if (!line.startsWith(QLatin1String("line ")))
            told << line;
    }
    QCOMPARE(told.size(), 7);
    QCOMPARE(told.mid(0, 6),
             QStringList({QStringLiteral("DTR dropped on ") + device,
                          QStringLiteral("DTR raised on ") + device,
                          QStringLiteral("RTS dropped on ") + device, QStringLiteral("wait 300 ms"),
                          QStringLiteral("RTS raised on ") + device,
                          QStringLiteral("break started on %1 for 250 ms").arg(device)}));
    const QRegularExpressionMatch ended =
        QRegularExpression(QStringLiteral("^break ended after (\\d+) ms$")).match(told[6]);
    QVERIFY2(ended.hasMatch(), qPrintable(told[6]));
    QVERIFY(ended.captured(1).toLongLong() >= 250);
}

void tst_controllines::unconfirmedLineWarns() {
    // A server that leaves SET-CONTROL unanswered: the script goes on, the port warns.
    ServerPlan plan;
    plan.silent = {5};
    DeviceServer server(plan);
    EngineHarness h(1.0, serverPort(server.port()));
    QVERIFY2(h.openPort(1), qPrintable(h.comPort.errorString()));
    QSignalSpy warned(&h.comPort, &ComPort::warned);
    QTemporaryDir dir;
    h.runScript(dir.path(), "_SL DTR 0\n");
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.view.lastStatus(), kSuccess);
    QCOMPARE(warned.size(), 1);
    QCOMPARE(warned[0][0].toString(), h.comPort.deviceName());
    QCOMPARE(warned[0][1].toString(), QStringLiteral("the device server did not confirm DTR off"));
}

void tst_controllines::stopEndsTheBreakEarly() {
    // A stop during a long break ends its wait, and the break still ends.
    DeviceServer server;
    EngineHarness h(1.0, serverPort(server.port()));
    QVERIFY2(h.openPort(1), qPrintable(h.comPort.errorString()));
    QTemporaryDir dir;
    QTimer::singleShot(300, [&h] { h.setEnding(); });
    h.runScript(dir.path(), "_SL BREAK 20000\n_SL DTR 0\n");
    QCOMPARE(setControls(server), QByteArray("\x05\x06"));
    const qint64 broke = server.commandAt("\x2c\x05\x06") - server.commandAt("\x2c\x05\x05");
    QVERIFY2(broke < 10000, QByteArray::number(broke).constData());
    QVERIFY(h.view.lastStatus() != kSuccess);
}

void tst_controllines::refused_data() {
    QTest::addColumn<bool>("raw"); // a raw TCP port, else the simulated unit's pseudo-terminal
    QTest::addColumn<QByteArray>("line");
    // The message, %1 for the device.
    QTest::addColumn<QString>("message");
    const QString pty = QStringLiteral("Error! %2: %1 %3: a pseudo-terminal has no modem lines. "
                                       "Exiting script.");
    QTest::newRow("pty, DTR") << false << QByteArray("_SL DTR 0")
                              << pty.arg("%1", "_SL DTR 0", "has no DTR line");
    QTest::newRow("pty, RTS with a wait") << false << QByteArray("_SL RTS 1 100")
                                          << pty.arg("%1", "_SL RTS 1 100", "has no RTS line");
    QTest::newRow("pty, BREAK") << false << QByteArray("_SL BREAK 250")
                                << pty.arg("%1", "_SL BREAK 250", "cannot send a break");
    const QString tcp = QStringLiteral("Error! %2: %1 %3: a raw TCP port leaves the control lines "
                                       "to the device server (an rfc2217:// port sets them). "
                                       "Exiting script.");
    QTest::newRow("socket://, DTR")
        << true << QByteArray("_SL DTR 1") << tcp.arg("%1", "_SL DTR 1", "has no DTR line");
    QTest::newRow("socket://, BREAK") << true << QByteArray("_SL BREAK 10")
                                      << tcp.arg("%1", "_SL BREAK 10", "cannot send a break");
    // A line the runner cannot take apart ends the script the same way, before the device.
    QTest::newRow("pty, a level that is no level")
        << false << QByteArray("_SL DTR on")
        << QStringLiteral("Error! _SL DTR on: the level of DTR is 0 or 1, not \"on\". Exiting "
                          "script.");
}

void tst_controllines::refused() {
    // The script ends at the line, with a message that names the device and the line; never
    // a success.
    QFETCH(bool, raw);
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    ServerPlan plan;
    plan.telnet = false;
    DeviceServer server(plan);
    SimUnit sim;
    std::unique_ptr<EngineHarness> h;
    if (raw) {
        h = std::make_unique<EngineHarness>(1.0, serverPort(server.port(), true));
    } else {
        QVERIFY(sim.start());
        h = std::make_unique<EngineHarness>(0.25);
    }
    QVERIFY2(h->openPort(1), qPrintable(h->comPort.errorString()));
    QTemporaryDir dir;
    h->runScript(dir.path(), line + "\n_DM \"not reached\"\n");
    QCOMPARE(h->view.messages, QStringList{message.contains(QLatin1String("%1"))
                                               ? message.arg(h->comPort.deviceName())
                                               : message});
    QCOMPARE(h->view.kinds, QList<MessageKind>{MessageKind::Error});
    QVERIFY(h->view.lastStatus() != kSuccess);
    QVERIFY(h->view.controlLines.isEmpty());
}

void tst_controllines::pseudoTerminalRefusesEveryLine() {
    // A pseudo-terminal takes a break request without a word and sends none: the device refuses
    // it, as it refuses DTR and RTS, which it has not.
    PtyPair pty;
    QVERIFY(pty.open(true));
    QCOMPARE(::ioctl(pty.slave(), TIOCSBRK), 0);
    QCOMPARE(::ioctl(pty.slave(), TIOCCBRK), 0);
    SerialLine line(pty.device());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    for (const ControlLine control : {ControlLine::Dtr, ControlLine::Rts, ControlLine::Break}) {
        for (const bool on : {true, false}) {
            why.clear();
            QVERIFY(!line.setControlLine(control, on, &why));
            QCOMPARE(why, noControlLine(pty.device(), control,
                                        QStringLiteral("a pseudo-terminal has no modem lines")));
        }
    }
    line.close();
    QVERIFY(!line.setControlLine(ControlLine::Dtr, true, &why));
    QCOMPARE(why, pty.device() + QStringLiteral(": could not raise DTR: Bad file descriptor"));
}

QTEST_GUILESS_MAIN(tst_controllines)
#include "tst_controllines.moc"
