// The network devices of a serial device server: the port names, the connection and its
// failures, the RFC 2217 client against a server played by the test (negotiation, data both ways
// with its 255 bytes, settings confirmed, answered otherwise or left unanswered, modem lines, flow
// control, purges, a server that goes), the raw TCP line, and a port that talks through one.

#include "DeviceServer.h"
#include "core/NetworkAddress.h"
#include "link/ComPort.h"
#include "link/Rfc2217Line.h"
#include "link/TcpConnect.h"
#include "link/TcpLine.h"
#include "link/TelnetStream.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace flash;
using namespace flash::test;

namespace {

// A local port that nothing listens on.
quint16 closedPort() {
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads the number back.
    // The socket is closed without ever listening, so a connection to that port is refused at
    // once.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the room it may fill and overwrites it with the length of the
    // address, so it has to hold the full size beforehand.
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
}

// Each byte value once, in rising order. The last one, 255, is the Telnet escape byte, which makes
// this 256-byte block 257 bytes long on an RFC 2217 connection.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

// Writes `out` through the device while reading what comes back, until `expected` bytes have
// arrived or `ms` have passed; false when the device went.
bool exchange(LineDevice& line, const QByteArray& out, QByteArray& in, qsizetype expected,
              int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    qsizetype written = 0;
    QString reason;
    // Writing and reading take turns in one loop because the server may answer while the payload
    // is still going out. Sending everything first could fill the buffers in both directions, and
    // then neither side would get any further.
    while (in.size() < expected && clock.elapsed() < ms) {
        // POLLOUT is asked for only while something is left to write. An idle socket nearly always
        // has room, so asking for it to the end would make poll return at once and turn the wait
        // for the answer into a busy loop. The 20 ms limit brings the loop back to check its
        // clock.
        pollfd p{line.descriptor(), short(POLLIN | (written < out.size() ? POLLOUT : 0)), 0};
        ::poll(&p, 1, 20);
        if (written < out.size()) {
            // The device may take fewer bytes than it is offered, or none, so the next round goes
            // on from the count it returned. A negative count means the connection is gone.
            const qint64 n = line.write(out.constData() + written, out.size() - written, &reason);
            if (n < 0)
                return false;
            written += n;
        }
        if (!line.read(in, &reason))
            return false;
    }
    // More bytes than expected also count as success here, so the callers compare the content
    // themselves.
    return in.size() >= expected;
}

// Reads until `done` holds or `ms` have passed.
bool readUntil(LineDevice& line, QByteArray& in, const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    QString reason;
    // The condition is tested before the first read, so one that already holds returns without
    // touching the socket. A failing read ends the wait with false even if that read also brought
    // data, and `in` then still holds what was appended.
    while (!done() && clock.elapsed() < ms) {
        pollfd p{line.descriptor(), POLLIN, 0};
        ::poll(&p, 1, 20);
        if (!line.read(in, &reason))
            return false;
    }
    // Asked once more after the loop, so that a condition met by the last read counts even when
    // the time ran out with it.
    return done();
}

// A server that sends back what it receives.
ServerPlan echoing() {
    ServerPlan plan;
    plan.reply = [](const QByteArray& d) { return d; };
    return plan;
}

// What the client sends on its own at the open: WILL BINARY, DO BINARY and WILL COM-PORT-OPTION,
// three bytes each. The length is given because the option number of BINARY is 0, and without it
// the text would end at the first zero byte.
const QByteArray kOffer("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x2c", 9);

// A verb and its option without the leading 255, which is the form in which the test server counts
// the commands it received. For example, negotiation(251, 44) stands for FF FB 2C on the wire.
QByteArray negotiation(uchar verb, uchar option) {
    return QByteArray(1, char(verb)) + char(option);
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the same name and `_data` first
// to get its rows. The class has no fields: a test builds its own server and device as local
// variables, so no test depends on one that ran before it.
class tst_netline : public QObject {
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void connectFailures_data();
    void connectFailures();
    void connectTimesOut();
    void offersWithoutWaiting();
    void answersNegotiationOnce();
    void dataBothWays_data();
    void dataBothWays();
    void splitSequences();
    void bytesSent_data();
    void bytesSent();
    void connectionFull();
    void framing_data();
    void framing();
    void controlLines_data();
    void controlLines();
    void modemState();
    void flowSuspended();
    void purges();
    void serverCloses();
    void turnedAwayWithAReason();
    void rawTcp();
    void throughPort();
    void throughput();
};

void tst_netline::addresses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("raw");
    // Looked at only in the rows with an empty host, and then as a part of the message, so the
    // full wording may hold more than is given here.
    QTest::addColumn<QString>("reason");
    QTest::newRow("ipv4") << "rfc2217://192.168.1.20:4001" << true << "192.168.1.20" << 4001
                          << false << "";
    QTest::newRow("name") << "socket://rack-3.line.example:2000" << true << "rack-3.line.example"
                          << 2000 << true << "";
    QTest::newRow("ipv6") << "rfc2217://[::1]:4001" << true << "::1" << 4001 << false << "";
    QTest::newRow("case") << "RFC2217://host:1" << true << "host" << 1 << false << "";
    QTest::newRow("highest port") << "socket://h:65535" << true << "h" << 65535 << true << "";
    QTest::newRow("device path") << "/dev/ttyUSB0" << false << "" << 0 << false
                                 << "is not a network port";
    // An unknown scheme still counts as a network port, so isNetworkPort goes by the form of the
    // name and leaves the refusal to parseNetworkAddress. Of these rows, only the plain device
    // path is not a network port.
    QTest::newRow("unknown scheme") << "telnet://host:23" << true << "" << 0 << false
                                    << "Unknown kind of network port \"telnet\"";
    QTest::newRow("no port") << "rfc2217://host" << true << "" << 0 << false << "No port number";
    QTest::newRow("empty port") << "rfc2217://host:" << true << "" << 0 << false
                                << "No port number";
    QTest::newRow("ipv6 no port") << "rfc2217://[::1]" << true << "" << 0 << false
                                  << "No port number";
    QTest::newRow("port 0") << "socket://host:0" << true << "" << 0 << false
                            << "is not within 1 to 65535";
    QTest::newRow("port too high")
        << "socket://host:65536" << true << "" << 0 << false << "is not within 1 to 65535";
    QTest::newRow("port text") << "socket://host:http" << true << "" << 0 << false
                               << "is not a number";
    QTest::newRow("empty host") << "rfc2217://:4001" << true << "" << 0 << false << "No host";
    QTest::newRow("empty brackets") << "rfc2217://[]:4001" << true << "" << 0 << false << "No host";
    // Without brackets the colons of the address cannot be told from the one before the port
    // number: "::1:4001" is an IPv6 address in its own right.
    QTest::newRow("ipv6 bare") << "rfc2217://::1:4001" << true << "" << 0 << false
                               << "goes in brackets";
    QTest::newRow("unclosed") << "rfc2217://[::1:4001" << true << "" << 0 << false
                              << "No closing bracket";
}

void tst_netline::addresses() {
    QFETCH(QString, name);
    QFETCH(bool, network);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, raw);
    QFETCH(QString, reason);
    QCOMPARE(isNetworkPort(name), network);
    QString why;
    const auto address = parseNetworkAddress(name, &why);
    if (host.isEmpty()) {
        QVERIFY(!address);
        QVERIFY2(why.contains(reason), qPrintable(why));
        // A refused name has no address, so the checks below, which look into it, must not be
        // reached.
        return;
    }
    QVERIFY2(address, qPrintable(why));
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
    QCOMPARE(address->scheme, raw ? NetworkScheme::RawSocket : NetworkScheme::Rfc2217);
    // The usual spelling reads back as the same address.
    QCOMPARE(parseNetworkAddress(address->toString(), nullptr), address);
}

void tst_netline::connectFailures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << "127.0.0.1" << int(closedPort()) << "Connection refused";
    // The name may stand for ::1 as well as 127.0.0.1. Whichever addresses are tried, the reason
    // has to read the same as for a single refused address.
    QTest::newRow("refused ipv6 name") << "localhost" << int(closedPort()) << "Connection refused";
    // The top-level domain "invalid" is reserved and never given out, so the lookup has to fail on
    // any network.
    QTest::newRow("no such host") << "flash-loader-test.invalid" << 4001 << "No such host";
}

void tst_netline::connectFailures() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, reason);
    for (const bool raw : {false, true}) {
        std::unique_ptr<LineDevice> line;
        if (raw)
            line = std::make_unique<TcpLine>(host, quint16(port), 2000);
        else
            line = std::make_unique<Rfc2217Line>(host, quint16(port), 2000);
        QElapsedTimer clock;
        clock.start();
        QString why;
        QVERIFY(!line->open(&why));
        qInfo() << line->name() << why << clock.elapsed() << "ms";
        // Without a name server to ask, the resolver's words follow.
        QVERIFY2(why == reason || why.startsWith(reason + " ("), qPrintable(why));
        // A failed open must leave no descriptor behind, since a caller would otherwise go on to
        // poll it.
        QCOMPARE(line->descriptor(), -1);
        // 2000 ms is also the connect limit given to the devices above, so staying below it shows
        // that the failure itself ended the open, not the limit.
        QVERIFY(clock.elapsed() < 2000);
    }
}

void tst_netline::connectTimesOut() {
    // A listening socket whose queue of connections is full leaves a new one unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog of 0 and nobody calling accept, very few connections fill the queue. After
    // that the kernel leaves further connection requests unanswered, which is the silence this
    // test needs.
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fillers;
    // Four sockets are more than the queue holds. They are non-blocking because a blocking connect
    // would itself hang as soon as the queue is full.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    QElapsedTimer clock;
    clock.start();
    QString why;
    Rfc2217Line line(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 300);
    const bool opened = line.open(&why);
    const qint64 ms = clock.elapsed();
    // All sockets are closed before the first check on the result, because a failing QVERIFY
    // returns from the function and would leave them open.
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
    qInfo() << "unanswered connect:" << why << ms << "ms";
    QVERIFY(!opened);
    QCOMPARE(why, QStringLiteral("Connection timed out after 0.3 s"));
    // The lower bound shows that the open really waited for its 300 ms, with 10 ms allowed for the
    // clocks. The upper one leaves 1.5 s for a busy machine.
    QVERIFY(ms >= 290);
    QVERIFY2(ms < 300 + 1500, qPrintable(QString::number(ms)));
}

void tst_netline::offersWithoutWaiting() {
    DeviceServer server; // says nothing first
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QCOMPARE(line.name(), QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()));
    QVERIFY(server.waitFor([&] { return server.raw().size() >= kOffer.size(); }));
    // The server has said nothing so far, so an exact match shows that the client offers its
    // options without being asked and sends nothing else along with them.
    QCOMPARE(server.raw(), kOffer);
    // Until the server has told the lines, there are none to tell.
    QCOMPARE(line.modemLines(), std::nullopt);
}

void tst_netline::answersNegotiationOnce() {
    ServerPlan plan;
    plan.offersFirst = true;
    DeviceServer server(plan);
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    // Offers of options the device has no use for, twice each: refused once.
    server.send(QByteArray("\xff\xfd\x01\xff\xfb\x03\xff\xfd\x01\xff\xfb\x03", 12));
    QByteArray in;
    // Command 11 of option 44 with the mask 0x99, which is 0x80 and 0x10 for the states of DCD and
    // CTS plus 0x08 and 0x01 for their changes. It is to be sent once the server has agreed to the
    // option.
    const auto mask = QByteArray("\x2c\x0b\x99", 3);
    QVERIFY(readUntil(line, in, [&] {
        return server.count(negotiation(252, 1)) > 0 && server.count(negotiation(254, 3)) > 0 &&
               server.count(mask) > 0;
    }));
    QTest::qWait(100);
    QVERIFY(readUntil(line, in, [] { return true; }));
    QTest::qWait(50);
    // The server offers its options too, yet the client's own offer at the open already serves as
    // the answer, so each of these may appear once. Two ends that answered every repeated offer
    // could keep each other busy without end.
    QCOMPARE(server.count(negotiation(251, 44)), 1); // WILL COM-PORT-OPTION
    QCOMPARE(server.count(negotiation(251, 0)), 1);  // WILL BINARY
    QCOMPARE(server.count(negotiation(253, 0)), 1);  // DO BINARY
    // A DO is refused with WONT and a WILL with DONT. Both offers came twice, so a count of 2
    // would mean that the client does not remember what it has already refused.
    QCOMPARE(server.count(negotiation(252, 1)), 1);  // WONT ECHO
    QCOMPARE(server.count(negotiation(254, 3)), 1);  // DONT SUPPRESS-GO-AHEAD
    QCOMPARE(server.count(mask), 1);                 // SET-MODEMSTATE-MASK for CTS and DCD
    QVERIFY(in.isEmpty());
}

void tst_netline::dataBothWays_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("0 to 255") << allBytes();
    // The worst case for the escaping: every byte is doubled, so 65536 bytes become 131072 on the
    // wire, and a read may well end between the two halves of a pair.
    QTest::newRow("64 KiB of 255") << QByteArray(65536, '\xff');
    QByteArray mixed;
    // The product stays below 2^31 (199999 * 7919 is about 1.58 * 10^9), so the int does not
    // overflow. The shift by 3 keeps the values from simply counting up.
    for (int i = 0; i < 200000; ++i)
        mixed += char((i * 7919) >> 3);
    QTest::newRow("200 kB mixed") << mixed;
}

void tst_netline::dataBothWays() {
    QFETCH(QByteArray, payload);
    DeviceServer server(echoing());
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QByteArray in;
    QVERIFY(exchange(line, payload, in, payload.size()));
    QVERIFY(server.waitFor([&] { return server.data().size() >= payload.size(); }));
    QVERIFY(server.data() == payload);
    QVERIFY(in == payload);
    // Compares the bytes on the wire, not just the decoded ones: the 9 bytes of the offer, then
    // the payload with its 255s doubled and nothing in between. For the row "0 to 255" that makes
    // 9 + 257 = 266 bytes.
    QVERIFY(server.raw() == kOffer + doubled(payload));
    QCOMPARE(line.unsent(), 0);
}

void tst_netline::splitSequences() {
    DeviceServer server;
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    // Data with doubled 255s, a modem state notice and an offer, one byte per segment.
    const QByteArray first("a\xff", 2);
    // The literal is in two parts because a hex escape takes every hex digit that follows, and
    // "\xfeb" would be read as one number. The byte 254 is also the verb DONT: with no 255 before
    // it, it has to come through as data.
    const QByteArray second("\xfe"
                            "b",
                            2);
    // The first part ends in a doubled 255 and the frame after it starts with another 255, so
    // three stand in a row. The reader has to pair them from the left, one data byte and then the
    // start of a command, although they arrive in separate segments.
    server.send(doubled(first) + comPortFrame(107, QByteArray("\x80", 1)) +
                    QByteArray("\xff\xfb\x05", 3) + doubled(second) +
                    comPortFrame(107, QByteArray("\xff", 1)),
                2);
    QByteArray in;
    QVERIFY(readUntil(line, in, [&] { return in.size() >= 4; }));
    QCOMPARE(in, first + second);
    // The last notice's state is 255, doubled in the subnegotiation.
    QVERIFY(readUntil(line, in, [&] {
        // The first notice, 0x80, raises DCD alone. CTS turning true therefore shows that the
        // second notice was read as well, and the DONT for option 5 that the offer between them
        // was answered.
        const auto lines = line.modemLines();
        return lines && lines->clearToSend && server.count(negotiation(254, 5)) == 1;
    }));
    QCOMPARE(in, first + second);
    QVERIFY(line.modemLines()->carrierDetect);
}

void tst_netline::bytesSent_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("sent");  // of the escaped form
    QTest::addColumn<int>("taken"); // of the caller's bytes
    QTest::addColumn<bool>("split");
    const QByteArray mixed("a\xff"
                           "b\xff\xff",
                           5); // escaped: a FF FF b FF FF FF FF
    QTest::newRow("nothing") << mixed << 0 << 0 << false;
    QTest::newRow("plain byte") << mixed << 1 << 1 << false;
    // Once the first half of a pair has left, the caller's 255 counts as taken and the split is
    // reported. The device then owes the second half, and the caller must not offer that byte
    // again.
    QTest::newRow("half a pair") << mixed << 2 << 2 << true;
    QTest::newRow("whole pair") << mixed << 3 << 2 << false;
    QTest::newRow("after b") << mixed << 4 << 3 << false;
    // Seven of the eight bytes: a is 1, the first pair ends at 3, b at 4, the second pair at 6,
    // and the seventh is the first half of the last pair. All five of the caller's bytes are
    // taken, with one half still to go.
    QTest::newRow("half the second pair") << mixed << 7 << 5 << true;
    QTest::newRow("all") << mixed << 8 << 5 << false;
    QTest::newRow("no 255") << QByteArray("abc") << 2 << 2 << false;
}

void tst_netline::bytesSent() {
    QFETCH(QByteArray, data);
    QFETCH(int, sent);
    QFETCH(int, taken);
    QFETCH(bool, split);
    // Starts as the opposite of the expected value, so the test fails if bytesSent leaves the flag
    // untouched in either case.
    bool half = !split;
    QCOMPARE(telnet::bytesSent(data, sent, &half), taken);
    QCOMPARE(half, split);
}

// A connection that takes no more: the write tells how many of the caller's bytes went, a doubled
// 255 cut in half included, and what waits in the device counts as unsent until it has left.
void tst_netline::connectionFull() {
    ServerPlan plan;
    plan.holdsReading = true;
    DeviceServer server(plan);
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    // 255s and other bytes in turn by threes, so that the connection fills at any place.
    QByteArray chunk;
    for (int i = 0; i < 3001; ++i)
        chunk += i % 6 < 3 ? '\xff' : char(i);
    QByteArray taken;
    // The socket does not block, so a count of 0 is the sign that the connection is full. The
    // limit on the rounds merely keeps the loop from running forever if that sign never comes.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const qint64 n = line.write(chunk.constData(), chunk.size(), &why);
        QVERIFY2(n >= 0, qPrintable(why));
        if (n == 0)
            break;
        // Each round offers the chunk from its start again, so what the server must receive is a
        // row of prefixes. Keeping exactly the counted bytes is what makes the comparison at the
        // end show a byte that was lost, repeated or miscounted.
        taken += chunk.left(n);
    }
    // A full connection stays at 0 and does not turn into an error, and the bytes refused here
    // must not turn up at the server later.
    QVERIFY(line.write(chunk.constData(), chunk.size(), &why) == 0);
    QVERIFY(line.unsent() > 0);
    server.startReading();
    // No port or event loop drives the device in this test, so the condition itself has to push
    // the remainder out each time it is asked.
    QVERIFY(server.waitFor([&] {
        line.write(nullptr, 0, &why); // hands on what waits in the device
        return server.data().size() >= taken.size() && line.unsent() == 0;
    }));
    QVERIFY(server.data() == taken);
    qInfo() << "the connection took" << taken.size() << "bytes before it was full";
}

void tst_netline::framing_data() {
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("code");         // answered otherwise or silent; 0: none
    QTest::addColumn<QByteArray>("other"); // the other answer; empty: silent
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("rate");
    QTest::addColumn<QString>("warning");
    QTest::newRow("confirmed") << 57600 << 7 << 0 << QByteArray() << "" << false << "";
    // 0x1ffff is 131071 baud, sent as 00 01 FF FF. Both 255s have to be doubled inside the
    // subnegotiation, or the server would take them for the start of a command.
    QTest::newRow("rate with a 255 byte") << 0x1ffff << 8 << 0 << QByteArray() << "" << false << "";
    // The four bytes are 0x00002580, high byte first, which is 9600 baud. An answer with another
    // value is a refusal, and the rate flag marks it as one of the rate, unlike the refusals of
    // other settings below.
    QTest::newRow("other rate") << 57600 << 8 << 1 << QByteArray("\0\0\x25\x80", 4)
                                << "The device does not take 57600 baud" << true << "";
    QTest::newRow("other data bits") << 57600 << 7 << 2 << QByteArray("\x08", 1)
                                     << "The device does not take 7 data bits" << false << "";
    QTest::newRow("no handshake") << 38400 << 8 << 5 << QByteArray("\x01", 1)
                                  << "The device does not take the RTS/CTS handshake" << false
                                  << "";
    // Silence is not a refusal: setFraming still succeeds after its answer limit and leaves a
    // warning in its place.
    QTest::newRow("rate unanswered") << 57600 << 8 << 1 << QByteArray() << "" << false
                                     << "the device server did not confirm the rate";
    QTest::newRow("parity unanswered") << 57600 << 8 << 3 << QByteArray() << "" << false
                                       << "the device server did not confirm the parity";
}

void tst_netline::framing() {
    QFETCH(qint32, baud);
    QFETCH(int, dataBits);
    QFETCH(int, code);
    QFETCH(QByteArray, other);
    QFETCH(QString, refusal);
    QFETCH(bool, rate);
    QFETCH(QString, warning);
    ServerPlan plan;
    if (code && other.isEmpty())
        plan.silent.insert(code);
    else if (code)
        plan.otherAnswers[code] = other;
    DeviceServer server(plan);
    constexpr int kAnswerMs = 300;
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port(), 2000, kAnswerMs);
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QElapsedTimer clock;
    clock.start();
    LineRefusal refused;
    // Parity and stop bits are the same in every row, which lets the checks on the sent commands
    // use fixed values for them.
    const Framing framing{baud, dataBits, Parity::Even, 2};
    QCOMPARE(line.setFraming(framing, &refused), refusal.isEmpty());
    const qint64 ms = clock.elapsed();
    QCOMPARE(refused.reason, refusal);
    QCOMPARE(refused.rate, rate);
    QCOMPARE(line.warnings(), warning.isEmpty() ? QStringList() : QStringList{warning});
    // A confirmed framing that waited for its limit would carry a warning (checked above); its
    // time is not held to a figure a loaded machine might miss.
    if (!warning.isEmpty())
        QVERIFY2(ms >= kAnswerMs - 10 && ms < kAnswerMs + 1000, qPrintable(QString::number(ms)));
    // What was asked, code by code.
    const QList<QByteArray> sent = server.commands();
    QByteArray rateBytes;
    // The rate travels as four bytes, high byte first, and the conversion to char keeps the low
    // eight bits of each shift: 57600 is 0xE100 and gives 00 00 E1 00. The five settings checked
    // below must have been sent in every row, even when the server refused one or left it
    // unanswered.
    for (const int shift : {24, 16, 8, 0})
        rateBytes += char(baud >> shift);
    QVERIFY(sent.contains(QByteArray("\x2c\x01") + rateBytes));
    QVERIFY(sent.contains(QByteArray("\x2c\x02") + char(dataBits)));
    QVERIFY(sent.contains(QByteArray("\x2c\x03\x03"))); // even
    QVERIFY(sent.contains(QByteArray("\x2c\x04\x02"))); // 2 stop bits
    QVERIFY(sent.contains(QByteArray("\x2c\x05\x03"))); // RTS/CTS
}

void tst_netline::controlLines_data() {
    QTest::addColumn<int>("line"); // 0 DTR, 1 RTS, 2 BREAK
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<QByteArray>("answer"); // empty: silent
    QTest::addColumn<QString>("warning");
    QTest::newRow("DTR on") << 0 << true << QByteArray("\x08") << QByteArray("\x08") << "";
    QTest::newRow("DTR off unanswered") << 0 << false << QByteArray("\x09") << QByteArray()
                                        << "the device server did not confirm DTR off";
    QTest::newRow("RTS on") << 1 << true << QByteArray("\x0b") << QByteArray("\x0b") << "";
    QTest::newRow("RTS off") << 1 << false << QByteArray("\x0c") << QByteArray("\x0c") << "";
    // The codes of RFC 2217: 5 sets BREAK on, 6 sets it off.
    QTest::newRow("BREAK on") << 2 << true << QByteArray("\x05") << QByteArray("\x05") << "";
    // The server contradicts the request, yet the call still returns true. For the control lines a
    // different answer ends in a warning, where for the framing it is a refusal.
    QTest::newRow("BREAK off answered on") << 2 << false << QByteArray("\x06") << QByteArray("\x05")
                                           << "the device server answered BREAK off with BREAK on";
}

void tst_netline::controlLines() {
    QFETCH(int, line);
    QFETCH(bool, on);
    QFETCH(QByteArray, asked);
    QFETCH(QByteArray, answer);
    QFETCH(QString, warning);
    ServerPlan plan;
    // DTR, RTS and BREAK all go through command 5, so one entry in the plan covers every row. An
    // answer equal to the request is what counts as a confirmation.
    if (answer.isEmpty())
        plan.silent.insert(5);
    else
        plan.otherAnswers[5] = answer;
    DeviceServer server(plan);
    Rfc2217Line device(QStringLiteral("127.0.0.1"), server.port(), 2000, 300);
    QString why;
    QVERIFY2(device.open(&why), qPrintable(why));
    const bool done = line == 0   ? device.setDtr(on)
                      : line == 1 ? device.setRts(on)
                                  : device.setBreak(on);
    QVERIFY(done);
    QCOMPARE(device.warnings(), warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(server.count(QByteArray("\x2c\x05") + asked), 1);
}

void tst_netline::modemState() {
    DeviceServer server;
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QByteArray in;
    struct Case {
        char state;
        bool cts;
        bool dcd;
    };
    // Each state differs from the one before it, so a wait cannot be satisfied by the old lines.
    // 0x11 carries the change bit 0x01 next to CTS, which must not alter the result. In the last
    // case the lines have been up before, so all low is told as low.
    for (const Case c : {Case{'\x90', true, true}, Case{'\x11', true, false},
                         Case{'\x80', false, true}, Case{'\x00', false, false}}) {
        server.send(comPortFrame(107, QByteArray(1, c.state)));
        QVERIFY(readUntil(line, in, [&] {
            const auto lines = line.modemLines();
            return lines && lines->clearToSend == c.cts && lines->carrierDetect == c.dcd;
        }));
    }
    QVERIFY(in.isEmpty());
}

void tst_netline::flowSuspended() {
    DeviceServer server;
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QByteArray in;
    server.send(comPortFrame(108, {}));
    QVERIFY(readUntil(line, in, [&] { return line.suspended(); }));
    // A suspended device takes nothing and returns 0, not the -1 of a lost connection, so the
    // bytes stay with the caller to offer again.
    QCOMPARE(line.write("abc", 3, &why), 0);
    server.send(comPortFrame(109, {}));
    QVERIFY(readUntil(line, in, [&] { return !line.suspended(); }));
    QCOMPARE(line.write("abc", 3, &why), 3);
    // The exact match shows that the bytes refused during the suspension were not queued behind
    // the caller's back; the server would then have "abc" twice.
    QVERIFY(server.waitFor([&] { return server.data() == "abc"; }));
}

void tst_netline::purges() {
    DeviceServer server;
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    server.send("old bytes");
    QVERIFY(server.waitFor([&] { return true; }));
    // The bytes have to reach the client's socket before the purge. Any that arrived later would
    // not be dropped by discardInput and would show up in the read below.
    QTest::qWait(50);
    line.discardInput();
    line.discardOutput();
    QVERIFY(server.waitFor([&] {
        return server.count(QByteArray("\x2c\x0c\x01")) == 1 &&
               server.count(QByteArray("\x2c\x0c\x02")) == 1;
    }));
    QByteArray in;
    // An empty read on a live connection is a success with nothing added, so the purge has to
    // leave the connection usable.
    QVERIFY(line.read(in, &why));
    QVERIFY(in.isEmpty());
}

void tst_netline::serverCloses() {
    for (const bool raw : {false, true}) {
        ServerPlan plan;
        plan.telnet = !raw;
        DeviceServer server(plan);
        std::unique_ptr<LineDevice> line;
        if (raw)
            line = std::make_unique<TcpLine>(QStringLiteral("127.0.0.1"), server.port());
        else
            line = std::make_unique<Rfc2217Line>(QStringLiteral("127.0.0.1"), server.port());
        QString why;
        QVERIFY2(line->open(&why), qPrintable(why));
        // The server reads the offer first: a close with unread bytes would be a reset.
        if (!raw)
            QVERIFY(server.waitFor([&] { return server.raw().size() == kOffer.size(); }));
        server.send("last words");
        server.closeClient();
        QByteArray in;
        // The condition never holds, so the wait ends early only when a read fails. What the
        // server sent before it closed must be delivered all the same.
        QVERIFY(!readUntil(*line, in, [] { return false; }));
        QCOMPARE(in, QByteArray("last words"));
        QVERIFY(!line->read(in, &why));
        QCOMPARE(why, QStringLiteral("The connection was closed by the device server"));
        // Emptied so that the next comparison sees the text the write gives, not the one left by
        // the read.
        why.clear();
        QCOMPARE(line->write("x", 1, &why), -1);
        QCOMPARE(why, QStringLiteral("The connection was closed by the device server"));
    }
}

void tst_netline::rawTcp() {
    ServerPlan plan = echoing();
    plan.telnet = false;
    DeviceServer server(plan);
    TcpLine line(QStringLiteral("localhost"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QVERIFY(!line.setsFraming());
    LineRefusal refusal;
    // A raw connection has no way to pass settings on, so even values as unusual as these are
    // accepted without a refusal. setsFraming being false is how a caller learns that they have no
    // effect.
    QVERIFY(line.setFraming(Framing{4000000, 7, Parity::Odd, 2}, &refusal));
    QVERIFY(line.holdsOutput());
    const QByteArray payload = allBytes() + QByteArray(100000, '\xff');
    QByteArray in;
    QVERIFY(exchange(line, payload, in, payload.size()));
    QVERIFY(in == payload);
    // The bytes go as they are: no negotiation, nothing doubled.
    QVERIFY(server.raw() == payload);
    QVERIFY(server.waitFor([&] { return line.unsent() == 0; }));
    QCOMPARE(line.modemLines(), std::nullopt);
}

void tst_netline::throughPort() {
    ServerPlan plan;
    plan.reply = [](const QByteArray& d) { return "answer:" + d; };
    DeviceServer server(plan);
    const quint16 serverPort = server.port();
    // The port asks this function for the device behind a COM number and gets none for any number
    // but 1. The server's port is captured by value, so the function does not depend on the server
    // object.
    ComPort port([serverPort](int n) -> std::unique_ptr<LineDevice> {
        if (n != 1)
            return nullptr;
        return std::make_unique<Rfc2217Line>(QStringLiteral("127.0.0.1"), serverPort);
    });
    QSignalSpy received(&port, &ComPort::dataReceived);
    QVERIFY2(port.open(), qPrintable(port.errorString()));
    QCOMPARE(port.deviceName(), QStringLiteral("rfc2217://127.0.0.1:%1").arg(serverPort));
    QVERIFY(port.writeText("hello\r"));
    QByteArray got;
    // The macro evaluates the expression again and again until it holds. Each pass moves the
    // received pieces out of the spy into `got`, so an answer that comes in several signals is put
    // together and no piece is counted twice.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (; !received.isEmpty(); received.removeFirst())
                got += received.first().first().toByteArray();
            return got == "answer:hello\r";
        }(),
        5000);
    // The port's framing reached the server.
    QVERIFY(server.commands().contains(QByteArray("\x2c\x01\x00\x00\x96\x00", 6)));
    port.close();
}

void tst_netline::throughput() {
    DeviceServer server(echoing());
    Rfc2217Line line(QStringLiteral("127.0.0.1"), server.port());
    QString why;
    QVERIFY2(line.open(&why), qPrintable(why));
    QByteArray payload;
    // 31 is odd, so the low byte runs through all 256 values before it repeats. One byte in 256 is
    // thus a 255 that has to be doubled.
    for (int i = 0; i < (1 << 20); ++i)
        payload += char(i * 31);
    QElapsedTimer clock;
    clock.start();
    QByteArray in;
    QVERIFY(exchange(line, payload, in, payload.size(), 60000));
    // At least 1, since the rate below divides by it. The payload is 1 MiB, so 1000 / ms is the
    // rate in MiB/s: 50 ms would be 20 MiB/s. The figure is for information; the test itself asks
    // for no speed beyond the 60 s limit of the exchange.
    const qint64 ms = std::max<qint64>(clock.elapsed(), 1);
    QVERIFY(in == payload);
    qInfo("1 MiB there and back through the test server: %lld ms (%.1f MiB/s each way)", ms,
          1000.0 / ms);
}

void tst_netline::turnedAwayWithAReason() {
    // A server that serves one connection at a time tells a second client why and closes it
    // without reading what the client sent (a reset). The setting that finds the connection
    // gone on its write quotes what the server said all the same.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    QCOMPARE(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    Rfc2217Line line(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 2000, 300);
    QString why;
    // This succeeds before accept is called, because the kernel completes the connection from the
    // listen queue and the open does not wait for an answer to its offer.
    QVERIFY2(line.open(&why), qPrintable(why));
    const int client = ::accept(listener, nullptr, nullptr);
    QVERIFY(client >= 0);
    // The array ends in a zero byte that is not part of the message, hence the `- 1` in the send
    // below.
    const char text[] = "Port already in use\r\n";
    QCOMPARE(::send(client, text, sizeof text - 1, 0), qint64(sizeof text - 1));
    ::close(client); // the client's offer unread: a reset
    ::close(listener);
    // Gives both the text and the reset time to reach the client, so that the setting below starts
    // on a connection that is already gone.
    QTest::qWait(200);
    LineRefusal refusal;
    // The call has to fail with a refusal, not with the warning that an unanswered setting would
    // leave. The quoted text comes without the line ending the server sent.
    QVERIFY(!line.setFraming(Framing{115200, 8, Parity::None, 1}, &refusal));
    QVERIFY2(
        refusal.reason.endsWith(QStringLiteral("(the device server said \"Port already in use\")")),
        qPrintable(refusal.reason));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_netline)
#include "tst_netline.moc"
