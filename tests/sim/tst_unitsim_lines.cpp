// Tests of what flash-unit-sim does with an RFC 2217 client's control lines: a DTR pulse that
// resets the unit, a BREAK that puts it into its loader, the log of every line change with its
// time, and a client told to suspend its sending.
#include "NetClient.h"
#include "UnitSimTest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// RFC 2217 command codes as a client sends them. The server answers with the code plus 100, so
// SET-CONTROL 5 comes back as "SB 105" and PURGE-DATA 12 as "SB 112".
constexpr int kSetBaudRate = 1;
constexpr int kSetDataSize = 2;
constexpr int kSetParity = 3;
constexpr int kSetStopSize = 4;
constexpr int kSetControl = 5;
constexpr int kPurgeData = 12;

// Sends IAC WILL 44, the offer of COM-PORT-OPTION, and succeeds once the server has sent its first
// COM-PORT notification. The tests call this before any control command.
bool negotiate(NetClient& client) {
    return client.send(QByteArray("\xff\xfb\x2c", 3)) && client.readCommand("SB 107 bb");
}

// Sets a control line (SET-CONTROL `value`) and waits for the server's answer.
bool setControl(NetClient& client, int value) {
    // The answer repeats the value in hex: value 9 is awaited as "SB 105 09".
    const QByteArray answer = "SB 105 " + QByteArray(1, char(value)).toHex();
    // A row may send the same value twice, as 08 08 does. Counting the earlier answers first makes
    // the second call wait for a new one instead of matching the old.
    const qsizetype before = client.commands.count(answer);
    return client.sendCommand(kSetControl, QByteArray(1, char(value))) &&
           client.readUntil([&](const NetClient& c) { return c.commands.count(answer) > before; });
}

// The line log: each line's time and its event.
QList<QPair<int, QByteArray>> readLog(const QString& path) {
    // A log line "12 DTR 0" becomes {12, "DTR 0"}. A file that cannot be opened gives an empty
    // list, which then fails the callers' comparisons.
    QList<QPair<int, QByteArray>> events;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype blank = line.indexOf(' ');
            // Skips the empty piece after the last line end, where indexOf gives -1.
            if (blank > 0) {
                events.append({line.left(blank).toInt(), line.mid(blank + 1)});
            }
        }
    }
    return events;
}

// The time between the first events `from` and `to` of the log; -1 when one is missing.
int timeBetween(const QList<QPair<int, QByteArray>>& log, const QByteArray& from,
                const QByteArray& to) {
    // -1 means `from` has not been seen yet, so a `to` that comes before it is passed over. With
    // "DTR 0" at 5 and "DTR 1" at 105 the result is 100. A missing event gives -1, which fails the
    // callers' lower bounds.
    int start = -1;
    for (const auto& [ms, event] : log) {
        if (event == from && start < 0) {
            start = ms;
        } else if (event == to && start >= 0) {
            return ms - start;
        }
    }
    return -1;
}

} // namespace

void TestUnitSim::controlLinesReachTheUnit_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("inLoader");     // the unit is in loader mode before
    QTest::addColumn<QByteArray>("lines");  // the SET-CONTROL values sent, in order
    QTest::addColumn<QByteArray>("answer"); // what the unit says to them
    QTest::addColumn<QByteArray>("event");  // its line on standard output
    QTest::addColumn<char>("prompt");       // its prompt afterwards
    // A reset unit prints this and ends at the monitor prompt, so a row that starts in the loader
    // also shows that the reset left it.
    const QByteArray banner = "\r\nready -> type HELP\r\n#";
    const QStringList resets{"--dtr-resets"};
    const QStringList loads{"--break-enters-loader"};
    // In SET-CONTROL, 09 is DTR off and 08 is DTR on, so a pulse is 09 followed by 08.
    QTest::newRow("a DTR pulse resets the unit")
        << resets << true << QByteArray("\x09\x08") << banner << QByteArray("reset by DTR") << '#';
    // The prompt is '#' before and after here, so only the banner and the printed event tell that
    // a reset took place.
    QTest::newRow("a DTR pulse resets a unit in its monitor too")
        << resets << false << QByteArray("\x09\x08") << banner << QByteArray("reset by DTR") << '#';
    QTest::newRow("DTR on alone is no pulse")
        << resets << true << QByteArray("\x08\x08") << QByteArray() << QByteArray() << '>';
    // DTR stays off in this row, yet the unit must still answer the closing CR from its loader.
    QTest::newRow("DTR off alone holds nothing")
        << resets << true << QByteArray("\x09") << QByteArray() << QByteArray() << '>';
    QTest::newRow("a DTR pulse without --dtr-resets")
        << QStringList{} << true << QByteArray("\x09\x08") << QByteArray() << QByteArray() << '>';
    // 05 starts the BREAK and 06 ends it.
    QTest::newRow("a BREAK enters the loader")
        << loads << false << QByteArray("\x05\x06") << QByteArray("\r\nLOADER\r\n>")
        << QByteArray("loader by BREAK") << '>';
    QTest::newRow("a BREAK without --break-enters-loader")
        << resets << false << QByteArray("\x05\x06") << QByteArray() << QByteArray() << '#';
    // 0c and 0b switch RTS off and on. The same pulse on the other line must leave the unit in its
    // loader, even with --dtr-resets.
    QTest::newRow("RTS is no reset")
        << resets << true << QByteArray("\x0c\x0b") << QByteArray() << QByteArray() << '>';
}

void TestUnitSim::controlLinesReachTheUnit() {
    QFETCH(QStringList, args);
    QFETCH(bool, inLoader);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, event);
    QFETCH(char, prompt);
    NetSim sim;
    QVERIFY(sim.start(args + QStringList{"--listen-rfc2217", "0", "--program-ms", "50"}));
    NetClient client;
    QVERIFY(client.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(client));
    if (inLoader) {
        QVERIFY(client.send("LOADR\r"));
        QVERIFY(client.readDataUntil("LOADER\r\n>"));
    }
    // Leaves out the echo and answer of LOADR, so that the comparisons below see only what the
    // control lines and the final CR brought.
    const qsizetype mark = client.data.size();
    for (const char value : lines) {
        QVERIFY(setControl(client, value));
    }
    if (!answer.isEmpty()) {
        QVERIFY(client.readDataUntil(answer));
        QVERIFY(sim.waitForLine(event));
    }
    // The CR draws a fresh prompt, which shows the unit's mode even in rows where the lines must
    // change nothing: an empty `answer` with prompt '>' expects just "\r\n>".
    QVERIFY(client.send("\r"));
    const QByteArray after = answer + "\r\n" + prompt;
    QVERIFY2(client.readUntil([&](const NetClient& c) { return c.data.mid(mark).endsWith(after); }),
             client.data.mid(mark).constData());
    // The wait above looks only at the end of the data. This comparison also catches unexpected
    // output before it, such as a banner in a row that expects no reset.
    QCOMPARE(client.data.mid(mark), after);
}

void TestUnitSim::lineLogTellsEveryChange() {
    QTemporaryDir dir;
    const QString log = dir.filePath("line.log");
    NetSim sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0", "--line-log", log, "--refuse-baud", "57600"}));
    NetClient client;
    QVERIFY(client.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(client));
    // The rate goes as four bytes, highest first: 0x0001c200 is 115200. The explicit length is
    // needed because the leading zero byte would otherwise end the string.
    QVERIFY(client.sendCommand(kSetBaudRate, QByteArray("\x00\x01\xc2\x00", 4)));
    QVERIFY(client.sendCommand(kSetDataSize, "\x08"));
    QVERIFY(client.sendCommand(kSetParity, "\x01"));
    QVERIFY(client.sendCommand(kSetStopSize, "\x01"));
    QVERIFY(client.readCommand("SB 104 01"));
    QVERIFY(setControl(client, 9));
    QThread::msleep(100);
    QVERIFY(setControl(client, 8));
    QVERIFY(setControl(client, 5));
    QThread::msleep(250);
    QVERIFY(setControl(client, 6));
    QVERIFY(client.sendCommand(kSetBaudRate, QByteArray("\x00\x00\xe1\x00", 4)));
    QVERIFY(client.readCommand("SB 101 0001c200")); // the refused rate: the one in force
    QVERIFY(client.sendCommand(kPurgeData, "\x03"));
    // Waits for the answer to the last command before the log is read.
    QVERIFY(client.readCommand("SB 112 03"));

    const QList<QPair<int, QByteArray>> events = readLog(log);
    QByteArrayList names;
    int last = 0;
    for (const auto& [ms, event] : events) {
        names << event;
        QVERIFY2(ms >= last, event.constData());
        last = ms;
    }
    QCOMPARE(names,
             QByteArrayList({"BAUD 115200", "DATASIZE 8", "PARITY NONE", "STOPSIZE 1", "DTR 0",
                             "DTR 1", "BREAK 1", "BREAK 0", "BAUD 57600 refused", "PURGE BOTH"}));
    // The times are whole milliseconds since the start, each cut down: one may be lost.
    QVERIFY(timeBetween(events, "DTR 0", "DTR 1") >= 99);
    QVERIFY(timeBetween(events, "BREAK 1", "BREAK 0") >= 249);
}

void TestUnitSim::clientToldToSuspend() {
    QTemporaryDir dir;
    const QString log = dir.filePath("line.log");
    NetSim sim;
    QVERIFY(sim.start({"--listen-rfc2217", "0", "--line-log", log, "--suspend-after", "100:300"}));
    NetClient client;
    QVERIFY(client.connectTo(sim.rfc2217Port));
    QVERIFY(negotiate(client));
    // One byte short of the limit of 100. Waiting for the whole echo makes sure that the unit has
    // handled all 99 bytes before the check that no suspend was sent.
    QVERIFY(client.send(QByteArray(99, 'A')));
    QVERIFY(client.readDataUntil(QByteArray(99, 'A')));
    QVERIFY(!client.commands.contains("SB 108 "));
    QVERIFY(client.send("A"));
    // The hundredth byte brings the suspend (108) and, 300 ms later, the resume (109). Both carry
    // no data, hence the blank at the end of the expected text.
    QVERIFY(client.readCommand("SB 108 "));
    QVERIFY(client.readCommand("SB 109 "));
    QCOMPARE(client.commands.count("SB 108 "), 1);
    QVERIFY(timeBetween(readLog(log), "SUSPEND 1", "SUSPEND 0") >= 299);
}
