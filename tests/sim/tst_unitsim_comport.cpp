// Tests of the simulated unit's RFC 2217 server without a socket: the bytes a client sends, the
// answers the server gives, the data it passes on and the line changes it records.
#include "UnitSimTest.h"

#include "sim/ComPortServer.h"

#include <QStringList>
#include <QTest>

using flash::sim::ComPortServer;

namespace {

// Each table row gives a client's byte stream in hex and the three results expected from a fresh
// server: protocol answers, plain data and line changes. One helper feeds the stream in pieces of
// a given size and collects all three, and the test runs it twice per row, so parsing must not
// depend on where a read ends. What the server sends of its own accord, and its escaping of data,
// are checked directly in a separate test.
constexpr std::uint32_t kStartRate = 9600;
constexpr std::uint32_t kRefusedRate = 57600;

// IAC SB COM-PORT-OPTION <hex> IAC SE, written in hex.
QByteArray sub(const char* hex) {
    // The payload goes in as written, so a 0xFF inside it must already be doubled by the caller.
    return QByteArray("fffa2c") + hex + "fff0";
}

struct Outcome {
    QByteArray answers;
    QByteArray data;
    QString changes;
};

// A chunk must be above zero whenever there is input, or the loop would not advance.
Outcome run(bool greet, const QByteArray& input, qsizetype chunk) {
    ComPortServer server(kStartRate, {kRefusedRate});
    if (greet) {
        // The greeting's bytes are dropped here, so the expected answers hold only what the input
        // provokes.
        server.greeting();
    }
    Outcome outcome;
    std::string data;
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        const QByteArray piece = input.mid(at, chunk);
        // Data is appended across calls, while answers and changes stay in the server until they
        // are taken after the last piece.
        server.feed(std::string_view(piece.constData(), piece.size()), data);
    }
    outcome.answers = QByteArray::fromStdString(server.takeAnswers()).toHex();
    outcome.data = QByteArray::fromStdString(data);
    QStringList changes;
    for (const flash::sim::LineChange& change : server.takeChanges()) {
        changes << QString::fromStdString(flash::sim::describeChange(change));
    }
    outcome.changes = changes.join(';');
    return outcome;
}

} // namespace

void TestUnitSim::comPortServer_data() {
    QTest::addColumn<bool>("greet");
    QTest::addColumn<QByteArray>("input");   // hex
    QTest::addColumn<QByteArray>("answers"); // hex
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("changes");
    const QByteArray modem = sub("6bbb");
    QTest::newRow("WILL COM-PORT answers our DO: the modem state follows")
        << true << QByteArray("fffb2c") << modem << QByteArray() << "";
    // Without a greeting the server has not sent its DO, so that comes first (fffd2c), then the
    // modem state.
    QTest::newRow("WILL COM-PORT before our DO is taken and answered")
        << false << QByteArray("fffb2c") << "fffd2c" + modem << QByteArray() << "";
    QTest::newRow("WILL COM-PORT twice is answered once")
        << true << QByteArray("fffb2cfffb2c") << modem << QByteArray() << "";
    // These replies agree to what the greeting offered; answering them again could start an
    // endless exchange.
    QTest::newRow("BINARY both ways answers ours")
        << true << QByteArray("fffd00fffb00") << QByteArray() << QByteArray() << "";
    QTest::newRow("BINARY asked unasked is agreed")
        << false << QByteArray("fffd00fffb00") << QByteArray("fffb00fffd00") << QByteArray() << "";
    QTest::newRow("other options refused")
        << true << QByteArray("fffd01fffb18") << QByteArray("fffc01fffe18") << QByteArray() << "";
    QTest::newRow("WONT after agreeing is acknowledged")
        << true << QByteArray("fffb2cfffc2c") << modem + "fffe2c" << QByteArray() << "";
    QTest::newRow("rate taken") << true << sub("010001c200") << sub("650001c200") << QByteArray()
                                << "BAUD 115200";
    QTest::newRow("rate asked") << true << sub("0100000000") << sub("6500002580") << QByteArray()
                                << "";
    // 0xe100 is 57600, the rate given to the constructor as refused. The answer carries 0x2580,
    // still 9600, yet the attempt is recorded.
    QTest::newRow("rate refused: the rate in force is the answer")
        << true << sub("010000e100") << sub("6500002580") << QByteArray() << "BAUD 57600 refused";
    // The rate bytes are 00 00 FF FF, each FF sent twice; undoubled they make 65535.
    QTest::newRow("rate with a 0xFF byte, doubled both ways")
        << true << sub("010000ffffffff") << sub("650000ffffffff") << QByteArray() << "BAUD 65535";
    QTest::newRow("framing taken") << true << sub("0207") + sub("0303") + sub("0403")
                                   << sub("6607") + sub("6703") + sub("6803") << QByteArray()
                                   << "DATASIZE 7;PARITY EVEN;STOPSIZE 1.5";
    // Size 9 and stop size 4 are not accepted and parity 0 is a question, so the answers give 8, 1
    // and 1 and no change is recorded.
    QTest::newRow("framing out of range or asked: the value in force")
        << true << sub("0209") + sub("0300") + sub("0404")
        << sub("6608") + sub("6701") + sub("6801") << QByteArray() << "";
    QTest::newRow("control lines set")
        << true << sub("0503") + sub("0509") + sub("0508") + sub("0505") + sub("0506") + sub("050c")
        << sub("6903") + sub("6909") + sub("6908") + sub("6905") + sub("6906") + sub("690c")
        << QByteArray() << "FLOW RTSCTS;DTR 0;DTR 1;BREAK 1;BREAK 0;RTS 0";
    // The answers show the starting state: no flow control, break off, DTR and RTS on.
    QTest::newRow("control lines asked")
        << true << sub("0500") + sub("0504") + sub("0507") + sub("050a") + sub("050d")
        << sub("6901") + sub("6906") + sub("6908") + sub("690b") + sub("690e") << QByteArray()
        << "";
    QTest::newRow("inbound flow") << true << sub("0510") << sub("6910") << QByteArray()
                                  << "INFLOW RTSCTS";
    // Purge value 0 gets neither an answer nor a recorded change.
    QTest::newRow("purge") << true << sub("0c03") + sub("0c00") << sub("7003") << QByteArray()
                           << "PURGE BOTH";
    // The mask has to come before the WILL: the state bb masked with 10 is then reported as 10.
    QTest::newRow("the modem state mask applies to the modem state")
        << true << sub("0b10") + "fffb2c" << sub("6f10") + sub("6b10") << QByteArray() << "";
    QTest::newRow("line state mask 0xFF")
        << true << sub("0affff") << sub("6effff") << QByteArray() << "";
    QTest::newRow("signature asked")
        << true << sub("00") << sub("64" + QByteArray("flash-unit-sim").toHex()) << QByteArray()
        << "";
    QTest::newRow("the client's signature needs no answer")
        << true << sub("00" + QByteArray("loader").toHex()) << QByteArray() << QByteArray() << "";
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xff escape.
    QTest::newRow("a doubled IAC is one data byte")
        << true << QByteArray("41ffff42ffff") << QByteArray()
        << QByteArray("A\xff"
                      "B\xff")
        << "";
    QTest::newRow("data around commands")
        << true << QByteArray("41fffb2c42fff143") << modem << QByteArray("ABC") << "";
    // 0xFF 0x41 is neither an end nor a doubled byte, so the data size request is lost and 0x41
    // with it; only 0x42 arrives as data.
    QTest::newRow("a subnegotiation cut by a stray command is dropped")
        << true << QByteArray("fffa2c0207ff4142") << QByteArray() << QByteArray("B") << "";
    QTest::newRow("another option's subnegotiation is ignored")
        << true << QByteArray("fffa1800fff0") << QByteArray() << QByteArray() << "";
}

void TestUnitSim::comPortServer() {
    QFETCH(bool, greet);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, data);
    QFETCH(QString, changes);
    const QByteArray bytes = QByteArray::fromHex(input);
    // The second pass splits every command and every doubled 0xFF across calls.
    for (const qsizetype chunk : {bytes.size(), qsizetype(1)}) {
        const Outcome outcome = run(greet, bytes, chunk);
        QCOMPARE(outcome.answers, answers);
        QCOMPARE(outcome.data, data);
        QCOMPARE(outcome.changes, changes);
    }
}

void TestUnitSim::comPortServerSays() {
    ComPortServer server(kStartRate, {});
    QCOMPARE(QByteArray::fromStdString(server.greeting()).toHex(), "fffd2cfffb00fffd00");
    server.suspendClient(true);
    server.suspendClient(false);
    QCOMPARE(QByteArray::fromStdString(server.takeAnswers()).toHex(), sub("6c") + sub("6d"));
    QCOMPARE(server.takeChanges().size(), 2u);
    // The length is explicit because the text contains a zero byte, which would end it early. Four
    // bytes become seven: the three 0xFF are doubled, the zero is not.
    QCOMPARE(QByteArray::fromStdString(ComPortServer::escape(std::string_view("\xff\0\xff\xff", 4)))
                 .toHex(),
             "ffff00ffffffff");
}
