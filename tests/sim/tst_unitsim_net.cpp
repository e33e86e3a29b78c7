// Tests of flash-unit-sim on the network: the same dialogue on its pseudo-terminal, its raw TCP
// server and its RFC 2217 server, 0xFF bytes both ways, the Telnet negotiation, a rate taken
// from the client, and the client that comes while another is served.
#include "NetClient.h"
#include "UnitSimTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Every byte value, 0xFF among them, twice.
QByteArray everyByte() {
    QByteArray bytes;
    for (int i = 0; i < 512; ++i) {
        bytes.append(char(i % 256));
    }
    return bytes;
}

// One step of a dialogue: what is sent and how the answer ends.
struct Step {
    QByteArray input;
    QByteArray answerEnd;
};

QList<Step> dialogue(const QByteArray& image) {
    const QByteArray head = header(image, "V1.0 net");
    return {{"\r", "\r\n#"},
            {"VER\r", "VER\r\nVERSION 1.2\r\n#"},
            {"LOADR\r", "LOADR\r\nLOADER\r\n>"},
            {head + image, head.chopped(1) + "\r\n\r\n>"},
            {"\xff\xff\r", "\xff\xff\r\nERROR: unknown command\r\n>"}};
}

QByteArray expectedTranscript(const QList<Step>& steps) {
    QByteArray all;
    for (const Step& step : steps) {
        all += step.answerEnd;
    }
    return all;
}

// The client's side of the negotiation, sent before it reads anything, so its WILL
// COM-PORT-OPTION crosses the server's DO.
bool negotiate(NetClient& client) {
    return client.send(QByteArray("\xff\xfb\x2c\xff\xfd\x00\xff\xfb\x00", 9)) &&
           client.readCommand("SB 107 bb");
}

} // namespace

void TestUnitSim::sameDialogueOnEveryLine_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("pseudo-terminal") << "pty";
    QTest::newRow("raw TCP") << "tcp";
    QTest::newRow("RFC 2217") << "rfc2217";
}

void TestUnitSim::sameDialogueOnEveryLine() {
    QFETCH(QString, line);
    QTemporaryDir dir;
    NetSim sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0", "--listen-tcp", "0", "--out", dir.path(),
                       "--program-ms", "50", "--reply", "VER=VERSION 1.2"}));
    const QByteArray image = everyByte();
    const QList<Step> steps = dialogue(image);
    QByteArray transcript;
    NetClient client;
    if (line == "pty") {
        const int fd = openRaw(sim.pty);
        QVERIFY(fd >= 0);
        for (const Step& step : steps) {
            QVERIFY(writeAll(fd, step.input));
            transcript +=
                readUntil(fd, [&](const QByteArray& got) { return got.endsWith(step.answerEnd); });
        }
        ::close(fd);
    } else {
        const bool rfc2217 = line == "rfc2217";
        client.telnet = rfc2217;
        QVERIFY(client.connectTo(rfc2217 ? sim.rfc2217Port : sim.tcpPort));
        QVERIFY(!rfc2217 || negotiate(client));
        for (const Step& step : steps) {
            QByteArray input = step.input;
            QVERIFY(client.send(rfc2217 ? input.replace("\xff", "\xff\xff") : input));
            QVERIFY2(client.readDataUntil(step.answerEnd), client.data.toHex().constData());
        }
        transcript = client.data;
        // Each 0xFF the unit echoed came doubled on RFC 2217 and as it is on raw TCP.
        QCOMPARE(client.raw.count("\xff\xff\xff\xff\r\nERROR"), rfc2217 ? 1 : 0);
    }
    QCOMPARE(transcript, expectedTranscript(steps));
    QVERIFY(sim.waitForLine("upload 1 address=0x8000 size=512"));
    QVERIFY2(sim.lines.last().contains(" ok "), sim.lines.last().constData());
    QFile stored(QDir(dir.path()).filePath("image-001.bin"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), image);
}

void TestUnitSim::telnetNegotiation_data() {
    QTest::addColumn<bool>("clientFirst");
    QTest::newRow("the client offers before reading") << true;
    QTest::newRow("the client answers the server's DO") << false;
}

void TestUnitSim::telnetNegotiation() {
    QFETCH(bool, clientFirst);
    NetSim sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0"}));
    NetClient client;
    QVERIFY(client.connectTo(sim.rfc2217Port));
    if (!clientFirst) {
        QVERIFY(client.readCommand("DO 0"));
    }
    QVERIFY(negotiate(client));
    QVERIFY(client.sendCommand(2, QByteArray(1, '\0')));
    QVERIFY(client.readCommand("SB 102 08"));
    // The server asked once and answered nothing it had asked for: no loop of verbs.
    QCOMPARE(client.commands,
             QByteArrayList({"DO 44", "WILL 0", "DO 0", "SB 107 bb", "SB 102 08"}));
}

void TestUnitSim::rateFromTheClientPaces() {
    NetSim sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0"}));
    NetClient client;
    QVERIFY(client.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(client));
    QVERIFY(client.sendCommand(1, QByteArray("\x00\x00\x4b\x00", 4))); // 19200
    QVERIFY(client.readCommand("SB 101 00004b00"));
    // 1920 bytes at 1920 bytes per second take a second of line time (one slice is free).
    const QByteArray line(1920, 'A');
    QElapsedTimer timer;
    timer.start();
    QVERIFY(client.send(line + '\r'));
    QVERIFY(client.readDataUntil("ERROR: unknown command\r\n#", 10000));
    QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
}

void TestUnitSim::secondClientTurnedAway() {
    NetSim sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0", "--listen-tcp", "0"}));
    NetClient first;
    QVERIFY(first.connectTo(sim.tcpPort));
    QVERIFY(sim.waitForLine(" connected"));
    for (const quint16 port : {sim.tcpPort, sim.rfc2217Port}) {
        NetClient second;
        QVERIFY(second.connectTo(port));
        QVERIFY(second.readToEnd());
        QCOMPARE(second.raw, QByteArray("busy: the unit serves another client\r\n"));
        QVERIFY(sim.waitForLine(" turned away"));
    }
    QVERIFY(first.send("\r"));
    QVERIFY(first.readDataUntil("\r\n#"));
    first.close();
    QVERIFY(sim.waitForLine(" left"));

    // The unit stays for the next client.
    NetClient next;
    QVERIFY(next.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(next));
    QVERIFY(next.send("\r"));
    QVERIFY(next.readDataUntil("\r\n#"));
    QVERIFY(sim.lines.at(0).startsWith("tcp client 127.0.0.1:"));
    QVERIFY(sim.lines.at(1).startsWith("tcp client 127.0.0.1:"));
    QVERIFY(sim.lines.at(1).endsWith(" turned away"));
    QVERIFY(sim.lines.at(2).startsWith("rfc2217 client 127.0.0.1:"));
}

void TestUnitSim::ptyWaitsWhileAClientIsServed() {
    NetSim sim;
    QVERIFY(sim.start({"--listen-tcp", "0"}));
    const int fd = openRaw(sim.pty);
    QVERIFY(fd >= 0);
    NetClient client;
    client.telnet = false;
    QVERIFY(client.connectTo(sim.tcpPort));
    QVERIFY(sim.waitForLine(" connected"));
    QVERIFY(writeAll(fd, "\r"));
    const auto anything = [](const QByteArray& got) { return !got.isEmpty(); };
    QCOMPARE(readUntil(fd, anything, 300), QByteArray());
    QVERIFY(client.send("\r"));
    QVERIFY(client.readDataUntil("\r\n#"));
    QCOMPARE(client.data, QByteArray("\r\n#"));
    // Once the client has left, the line waiting on the pseudo-terminal is answered there.
    client.close();
    QCOMPARE(readUntil(fd, [](const QByteArray& got) { return got.endsWith('#'); }),
             QByteArray("\r\n#"));
    ::close(fd);
}

void TestUnitSim::hangUpEndsTheConnection() {
    NetSim sim;
    QVERIFY(sim.start(
        {"--listen-rfc2217", "0", "--hangup-on", "BYE", "--units", "2", "--come-back-after", "0"}));
    NetClient first;
    QVERIFY(first.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(first));
    QVERIFY(first.send("BYE\r"));
    QVERIFY(first.readToEnd());
    QVERIFY(first.data.endsWith("BYE"));
    QVERIFY(sim.waitForLine("hangup on BYE"));
    QVERIFY(sim.waitForLine(" dropped"));
    QVERIFY(sim.waitForLine("unit 2 arrived"));

    NetClient next;
    QVERIFY(next.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(next));
    QVERIFY(next.send("\r"));
    QVERIFY(next.readDataUntil("\r\n#"));
}
