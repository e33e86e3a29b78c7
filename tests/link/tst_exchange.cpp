// The command exchange against the simulated unit (and, where the line itself must misbehave, a
// pseudo-terminal of the test's own) on a real pseudo-terminal.

#include "EngineFixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace flash;
using namespace flash::test;

namespace {

const QString kOverflow = QStringLiteral("Error! Communications Port Output Buffer Overflow");
const QString kOverflowCancel =
    QStringLiteral("Error! Communications Port Output Buffer Overflow. Cancel upload.");
const QString kNeverEmpties =
    QStringLiteral("Error! Output Buffer never empties. Check RS232 connection. Cancel upload.");
const QString kClosed =
    QStringLiteral("Error! COM port is closed. Check RS232 connection. Cancel upload.");
const QString kTimeout = QStringLiteral("Timeout error! RS232 connection failure! Please check "
                                        "RS232 connection. Exiting script.");

QStringList opts(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Everything the port delivers to its listeners (what the terminal pane would show).
struct Listener {
    explicit Listener(ComPort& port) {
        QObject::connect(&port, &ComPort::dataReceived, &context,
                         [this](const QByteArray& block) { seen += block; });
    }
    QObject context;
    QByteArray seen;
};

// Puts the unit into loader mode and announces an upload of `size` bytes, as _TC and _LD do.
bool startUpload(EngineHarness& h, int size) {
    if (!h.link.waitForPrompt({h.config.promptChar2, "LOADR\r", kShortPromptTicks}))
        return false;
    h.link.sendNoWait(QByteArray("LF 0 ") + QByteArray::number(size) + " 0 V\r");
    return true;
}

// Sends blocks until one fails; the number of blocks that went through.
int sendBlocksUntilFailure(EngineHarness& h, int maxBlocks) {
    const QByteArray block(kBlockSize, 'U');
    for (int i = 0; i < maxBlocks; ++i) {
        if (h.link.sendBlock(kBlockSize, block.constData()) != CommandExchange::BlockEnd::Sent)
            return i;
    }
    return maxBlocks;
}

// The far end of a socket line on virtual time: writes an answer, and what follows it, at fixed
// moments after start().
class TimedAnswers {
public:
    TimedAnswers(EngineHarness& h, SocketLine& line)
        : h_(h), answerAt_(h.clock), laterAt_(h.clock) {
        for (ClockTimer* t : {&answerAt_, &laterAt_})
            t->setSingleShot(true);
        QObject::connect(&answerAt_, &ClockTimer::timeout, &h.engine,
                         [this, &line] { line.write(answer_); });
        QObject::connect(&laterAt_, &ClockTimer::timeout, &h.engine,
                         [this, &line] { line.write(later_); });
    }
    // An empty text is not sent.
    void start(const QByteArray& answer, int answerMs, const QByteArray& later, int laterMs) {
        answer_ = answer;
        later_ = later;
        if (!answer.isEmpty())
            answerAt_.start(answerMs);
        if (!later.isEmpty())
            laterAt_.start(laterMs);
    }
    // Lets the moments still to come pass.
    void finish() {
        while (answerAt_.isActive() || laterAt_.isActive())
            h_.clock.waitForEvents(100);
    }

private:
    EngineHarness& h_;
    ClockTimer answerAt_;
    ClockTimer laterAt_;
    QByteArray answer_;
    QByteArray later_;
};

} // namespace

class tst_exchange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }

    void sendCmdWaitCollectsTheReply_data();
    void sendCmdWaitCollectsTheReply();
    void commandTimeOut_data();
    void commandTimeOut();
    void getPromptReadsTheEcho_data();
    void getPromptReadsTheEcho();
    void promptWaitLength_data();
    void promptWaitLength();
    void promptWaitEndsAtOnceWhenClosing();
    void transmitLimit_data();
    void transmitLimit();
    void freeSpaceBoundaries_data();
    void freeSpaceBoundaries();
    void drainFailureWhenTheUnitStopsReading();
    void slowUnitTakesEveryBlock();
    void closedPortSendsNothing_data();
    void closedPortSendsNothing();
    void finalPrompt_data();
    void finalPrompt();
    void otherPromptEndsTheWait_data();
    void otherPromptEndsTheWait();
    void promptEndsThePause_data();
    void promptEndsThePause();
};

void tst_exchange::sendCmdWaitCollectsTheReply_data() {
    QTest::addColumn<QStringList>("unit");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("query answered with the monitor prompt")
        << QStringList{"--reply", "VER=VER 1.2"} << QByteArray("VER")
        << QByteArray("\r\nVER 1.2\r\n");
    QTest::newRow("unknown command: the error line is the reply")
        << QStringList{} << QByteArray("XYZ") << QByteArray("\r\nERROR: unknown command\r\n");
    QTest::newRow("answer longer than the reply buffer")
        << QStringList{"--flood", "5000", "--reply", "VER=VER 1.2"} << QByteArray("VER")
        << QByteArray();
}

void tst_exchange::sendCmdWaitCollectsTheReply() {
    QFETCH(QStringList, unit);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    SimUnit sim;
    QVERIFY(sim.start(unit));
    EngineHarness h(0.5);
    // The command timer, named as the window's form names it, is idle until a command waits.
    QCOMPARE(h.commandTimer.objectName(), QStringLiteral("commandTimer"));
    QVERIFY(!h.commandTimer.isActive());
    QVERIFY(h.openPort());
    Listener terminal(h.comPort);

    const CommandExchange::Reply answer = h.link.sendAndWait(command, 10, h.interpreter.prompts());

    QCOMPARE(h.view.messages, QStringList());
    QVERIFY(answer.end == CommandExchange::Reply::End::Complete);
    QVERIFY(!h.link.collector().awaiting());
    QVERIFY(!h.link.commandTimedOut());
    QVERIFY(!h.commandTimer.isActive());
    QVERIFY(!answer.timedOut);
    QVERIFY(answer.text.size() < kRxBufferSize);
    if (!reply.isEmpty()) {
        QCOMPARE(answer.text, reply);
        // The echo of the command went during the pause; the listeners saw the answer, prompt
        // included.
        QCOMPARE(terminal.seen, reply + '#');
    } else {
        QVERIFY(terminal.seen.size() > 5000);
        QVERIFY(terminal.seen.endsWith("VER 1.2\r\n#"));
    }
}

void tst_exchange::commandTimeOut_data() {
    QTest::addColumn<bool>("promptWhileBoxOpen");
    QTest::newRow("no prompt at all") << false;
    QTest::newRow("prompt arrives while the box is open") << true;
}

void tst_exchange::commandTimeOut() {
    QFETCH(bool, promptWhileBoxOpen);

    // "OK" puts the prompt at position 6, below rx_min_len: it does not end the reply.
    SimUnit sim;
    QVERIFY(sim.start({"--reply", "Q=OK"}));
    EngineHarness h(0.05);
    QVERIFY(h.openPort());

    bool timedOutWhileShown = true;
    h.view.onMessage = [&](const QString& text) {
        if (text != kTimeout)
            return;
        timedOutWhileShown = h.link.commandTimedOut();
        if (!promptWhileBoxOpen)
            return;
        // The operator reads the box while the unit answers the command once more; the box
        // processes events, so the receive handler takes the answer.
        h.comPort.writeText("Q\r");
        QTRY_VERIFY_WITH_TIMEOUT(!h.link.collector().awaiting(), 5000);
    };

    const CommandExchange::Reply answer = h.link.sendAndWait("Q", 10, h.interpreter.prompts());

    QCOMPARE(h.view.messages, QStringList{kTimeout});
    QVERIFY(!timedOutWhileShown);
    QVERIFY(h.link.commandTimedOut());
    QVERIFY(answer.timedOut);
    QVERIFY(!h.commandTimer.isActive());
    if (promptWhileBoxOpen) {
        // (The echo of the first "Q" may come late on a busy machine and lead the reply.)
        QVERIFY(answer.end == CommandExchange::Reply::End::Complete);
        QVERIFY(!h.link.collector().awaiting());
        QVERIFY2(answer.text.endsWith("\r\nOK\r\n#Q\r\nOK\r\n"), answer.text.constData());
    } else {
        // The reply stays awaited; what came so far is the reply's text.
        QVERIFY(answer.end == CommandExchange::Reply::End::TimedOut);
        QVERIFY(h.link.collector().awaiting());
        QVERIFY(answer.text.endsWith("\r\nOK\r\n#"));
    }
}

void tst_exchange::getPromptReadsTheEcho_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<char>("waitFor");
    QTest::addColumn<int>("found");

    QTest::newRow("prompt inside the echo") << QByteArray("A>B") << '>' << 1;
    QTest::newRow("echo without the prompt") << QByteArray("AB") << '>' << 0;
    QTest::newRow("prompt after a carriage return") << QByteArray("\r") << '#' << 1;
    QTest::newRow("match is case-sensitive") << QByteArray("Q") << 'q' << 0;
}

void tst_exchange::getPromptReadsTheEcho() {
    QFETCH(QByteArray, text);
    QFETCH(char, waitFor);
    QFETCH(int, found);

    SimUnit sim;
    QVERIFY(sim.start());
    EngineHarness h(0.1);
    QVERIFY(h.openPort());
    Listener terminal(h.comPort);

    QCOMPARE(h.link.waitForPrompt({waitFor, text, 5}), found);

    // The wait read the unit's answer itself: no listener and no reply saw it.
    QCOMPARE(terminal.seen, QByteArray());
    QCOMPARE(h.link.collector().length(), 0);
    QCOMPARE(h.link.collector().text(), QByteArray());
    QCOMPARE(h.view.messages, QStringList());
}

void tst_exchange::promptWaitLength_data() {
    QTest::addColumn<int>("ticks");
    QTest::newRow("a probe's 65 ticks") << 65;
    QTest::newRow("20 ticks") << 20;
}

void tst_exchange::promptWaitLength() {
    QFETCH(int, ticks);

    SimUnit sim;
    QVERIFY(sim.start({"--silent"}));
    EngineHarness h(0.05);
    QVERIFY(h.openPort());

    const qint64 start = h.clock.elapsedMs();
    QCOMPARE(h.link.waitForPrompt({'#', "\r", ticks}), false);
    const qint64 took = h.clock.elapsedMs() - start;

    // N ticks counted from the current tick: more than N - 1 whole ticks; checked loosely above.
    QVERIFY2(took >= (ticks - 1) * Clock::kTickMs, qPrintable(QString::number(took)));
    QVERIFY2(took < (2 * ticks + 10) * Clock::kTickMs, qPrintable(QString::number(took)));
}

void tst_exchange::promptWaitEndsAtOnceWhenClosing() {
    SimUnit sim;
    QVERIFY(sim.start({"--silent"}));
    EngineHarness h(1.0);
    QVERIFY(h.openPort());
    h.setEnding();

    QElapsedTimer t;
    t.start();
    QCOMPARE(h.link.waitForPrompt({'#', "\r", 265}), true);
    QVERIFY(t.elapsed() < 3000); // not the 14.6 s of 265 ticks
}

void tst_exchange::transmitLimit_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("limitMs");
    // At least four seconds, and twice the block's line time (10 bits a byte, rounded up to
    // the millisecond) plus a second.
    QTest::newRow("2000 bytes at 38400") << 1.0 << 38400 << 2000 << qint64(4000);
    QTest::newRow("2000 bytes at 9600") << 1.0 << 9600 << 2000 << qint64(5168);
    QTest::newRow("2000 bytes at 2400") << 1.0 << 2400 << 2000 << qint64(17668);
    QTest::newRow("2000 bytes at 1200") << 1.0 << 1200 << 2000 << qint64(34334);
    QTest::newRow("1 byte at 1200") << 1.0 << 1200 << 1 << qint64(4000);
    // A faster clock shortens the four seconds, never the line's own time: 174 ms of line are
    // 3480 ms of a clock running at a twentieth (the limit: 398 real milliseconds, not 200).
    QTest::newRow("2000 bytes at 115200, clock at 0.05") << 0.05 << 115200 << 2000 << qint64(7960);
    QTest::newRow("2000 bytes at 38400, clock at 0.5") << 0.5 << 38400 << 2000 << qint64(4000);
}

void tst_exchange::transmitLimit() {
    QFETCH(double, scale);
    QFETCH(int, baud);
    QFETCH(int, count);
    QFETCH(qint64, limitMs);
    EngineHarness h(scale);
    h.comPort.setBaud(baud);
    QCOMPARE(h.link.transmitLimitMs(count), limitMs);
}

void tst_exchange::freeSpaceBoundaries_data() {
    QTest::addColumn<bool>("block"); // sendBlock, else sendText
    QTest::addColumn<int>("beyondFree");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("sendText one shorter than the free space") << false << -1 << true;
    QTest::newRow("sendText as long as the free space") << false << 0 << false;
    QTest::newRow("sendBlock as large as the free space") << true << 0 << true;
    QTest::newRow("sendBlock one more than the free space") << true << 1 << false;
}

void tst_exchange::freeSpaceBoundaries() {
    QFETCH(bool, block);
    QFETCH(int, beyondFree);
    QFETCH(bool, accepted);

    // Nobody reads the far end yet: once the driver's buffer is full, the tool queues.
    TestLine line;
    QVERIFY(line.open());
    EngineHarness h(0.2);
    QVERIFY(h.openPort());
    ComPort& port = h.comPort;
    QVERIFY(fillTransmitQueue(port));
    const int used = port.outputQueued();
    const int free = port.outputFree();
    QCOMPARE(free, ComPort::kOutBufferSize - used);

    QByteArray data(free + beyondFree, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    // The far end starts reading once the call waits (sendBlock waits for its block to drain).
    QObject context;
    QTimer::singleShot(0, &context, [&line] { line.setReading(true); });

    const qint64 writtenBefore = port.bytesWrittenTotal();
    using BlockEnd = CommandExchange::BlockEnd;
    BlockEnd end = BlockEnd::Sent;
    if (block)
        end = h.link.sendBlock(static_cast<int>(data.size()), data.constData());
    else
        h.link.sendText(data);

    if (!accepted) {
        QCOMPARE(h.view.messages, QStringList{block ? kOverflowCancel : kOverflow});
        QVERIFY(end == (block ? BlockEnd::Overflow : BlockEnd::Sent));
        QCOMPARE(port.outputQueued(), used);
        QCOMPARE(port.bytesWrittenTotal(), writtenBefore);
        return;
    }
    QCOMPARE(h.view.messages, QStringList());
    QVERIFY(end == BlockEnd::Sent);
    QVERIFY(!h.commandTimer.isActive());
    if (!block)
        QCOMPARE(port.outputQueued(), used + free - 1);
    // Everything reaches the far end, the block last.
    QTRY_COMPARE(line.received().size(), port.bytesWrittenTotal());
    QVERIFY(line.received().endsWith(data));
}

void tst_exchange::drainFailureWhenTheUnitStopsReading() {
    SimUnit sim;
    QVERIFY(sim.start({"--stall-after", "3000"}));
    EngineHarness h(0.05);
    QVERIFY(h.openPort());
    QVERIFY(startUpload(h, 1000000));

    const int sent = sendBlocksUntilFailure(h, 400);

    QVERIFY(sent >= 1);
    QVERIFY(sent < 400);
    QCOMPARE(h.view.messages, QStringList{kNeverEmpties});
    // The bytes that did not leave stay queued; the port stays open.
    QVERIFY(h.comPort.isOpen());
    QVERIFY(h.comPort.outputQueued() > 0);
    QVERIFY(!h.commandTimer.isActive());
    QCOMPARE(sim.uploads().size(), 0);
}

void tst_exchange::slowUnitTakesEveryBlock() {
    // A unit that reads slower than the blocks come fills the line's buffers: a block then goes
    // out in parts, each as the unit makes room, and the wait for it sees every part leave.
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "921600"}));
    EngineHarness h(0.05);
    QVERIFY(h.openPort());
    constexpr int kBlocks = 60; // well beyond what the pseudo-terminal holds
    QVERIFY(startUpload(h, kBlocks * kBlockSize));

    QCOMPARE(sendBlocksUntilFailure(h, kBlocks), kBlocks);
    QCOMPARE(h.view.messages, QStringList());
    QCOMPARE(h.comPort.outputQueued(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sim.uploads().size(), 1, 10000);
    QCOMPARE(sim.image(1), QByteArray(kBlocks * kBlockSize, 'U'));
}

void tst_exchange::closedPortSendsNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("never opened") << QStringLiteral("never");
    QTest::newRow("closed by the loader") << QStringLiteral("closed");
    QTest::newRow("unit gone while idle") << QStringLiteral("killed");
    QTest::newRow("unit hangs up in the middle of an upload") << QStringLiteral("hangup");
}

void tst_exchange::closedPortSendsNothing() {
    QFETCH(QString, how);

    SimUnit sim;
    QVERIFY(sim.start(how == QLatin1String("hangup") ? opts("--hangup-after 5000") : opts("")));
    EngineHarness h(0.05);
    ComPort& port = h.comPort;
    if (how != QLatin1String("never"))
        QVERIFY(h.openPort());
    if (how == QLatin1String("closed"))
        port.close();
    if (how == QLatin1String("killed")) {
        sim.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), 5000);
    }
    if (how == QLatin1String("hangup")) {
        QVERIFY(startUpload(h, 100000));
        const int sent = sendBlocksUntilFailure(h, 100);
        QVERIFY(sent < 100);
        QCOMPARE(h.view.messages, QStringList{kClosed});
        QVERIFY(!port.isOpen());
        QCOMPARE(sim.uploads().size(), 0);
        h.view.messages.clear();
    }
    QVERIFY(!port.isOpen());
    const qint64 written = port.bytesWrittenTotal();

    // sendAndWait returns at once with no reply and changes nothing.
    QElapsedTimer t;
    t.start();
    const CommandExchange::Reply answer = h.link.sendAndWait("VER", 10, h.interpreter.prompts());
    QVERIFY(answer.end == CommandExchange::Reply::End::PortClosed);
    QCOMPARE(answer.text, QByteArray());
    QVERIFY(!h.link.sendNoWait("VER"));
    QVERIFY(!h.link.collector().awaiting());
    QCOMPARE(h.link.collector().minLength(), 0);
    // A prompt wait does not succeed.
    QCOMPARE(h.link.waitForPrompt({'#', "\r"}), false);
    QVERIFY(h.link.waitForFinalPrompt({'#', "\r"}) == CommandExchange::PromptEnd::NotFound);
    QVERIFY(t.elapsed() < 1000);
    QCOMPARE(h.view.messages, QStringList());
    // A block is a transmit failure.
    const QByteArray block(100, 'b');
    QVERIFY(h.link.sendBlock(100, block.constData()) == CommandExchange::BlockEnd::PortClosed);
    QCOMPARE(h.view.messages, QStringList{kClosed});
    QCOMPARE(port.bytesWrittenTotal(), written);
    QVERIFY(!h.commandTimer.isActive());
}

// The unit's return after an upload: the loader prompt counts only as the last character the
// unit sent, blanks after it allowed, with nothing else within 100 ms. The ordinary prompt
// wait still takes the character anywhere.
void tst_exchange::finalPrompt_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("later"); // sent 10 ms after the answer; empty: nothing
    QTest::addColumn<int>("final");
    QTest::addColumn<int>("anywhere"); // waitForPrompt on the same answer

    QTest::newRow("prompt last") << QByteArray("\r\n>") << QByteArray() << 1 << 1;
    QTest::newRow("blanks after the prompt") << QByteArray("\r\n>  ") << QByteArray() << 1 << 1;
    QTest::newRow("monitor banner after a reset")
        << QByteArray("\r\nready -> type HELP\r\n#") << QByteArray() << 0 << 1;
    QTest::newRow("prompt, then a line end") << QByteArray("\r\n>\r\n") << QByteArray() << 0 << 1;
    QTest::newRow("prompt, then more within 100 ms")
        << QByteArray("\r\nready ->") << QByteArray(" type HELP\r\n#") << 0 << 1;
    QTest::newRow("text, then the prompt alone")
        << QByteArray("\r\nLOADER v2 -> ok\r\n") << QByteArray(">") << 1 << 1;
    QTest::newRow("no prompt at all") << QByteArray("\r\n#") << QByteArray() << 0 << 0;
}

void tst_exchange::finalPrompt() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, later);
    QFETCH(int, final);
    QFETCH(int, anywhere);

    // On virtual time the moments below are exact: the answer 50 ms and what follows it 60 ms
    // after the call, and the 100 ms of quiet.
    SocketLine line;
    QVERIFY(line.open());
    EngineHarness h(kVirtualTime, line.devices());
    QVERIFY(h.openPort());
    const int ticks = 10; // about 0.6 s
    TimedAnswers unit(h, line);
    for (const bool strict : {true, false}) {
        // The unit answers once the carriage return has gone out (and the input was flushed).
        unit.start(answer, 50, later, 60);
        const int got = strict ? h.link.waitForFinalPrompt({'>', "\r", ticks}) ==
                                     CommandExchange::PromptEnd::Found
                               : h.link.waitForPrompt({'>', "\r", ticks});
        QCOMPARE(got, strict ? final : anywhere);
        unit.finish();
    }
    line.readNow();
    QCOMPARE(line.received(), QByteArray("\r\r"));
}

// A prompt wait given the unit's other prompt ends once that prompt is the last thing the unit
// sent (blanks after it allowed) and 100 ms have passed without more; otherwise it runs as
// before: the awaited prompt anywhere ends it, and no answer lets it run its whole time.
void tst_exchange::otherPromptEndsTheWait_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("later"); // sent 60 ms after the answer; empty: nothing
    QTest::addColumn<bool>("found");
    QTest::addColumn<qint64>("endsAtMs"); // virtual ms after the call; -1: the whole wait

    QTest::newRow("monitor prompt last")
        << QByteArray("\r\n#") << QByteArray() << false << qint64(150);
    QTest::newRow("monitor prompt, then blanks")
        << QByteArray("\r\n#  ") << QByteArray() << false << qint64(150);
    QTest::newRow("monitor prompt, then the loader prompt")
        << QByteArray("\r\n#") << QByteArray("\r\n>") << true << qint64(110);
    QTest::newRow("monitor prompt, then more text")
        << QByteArray("\r\n#") << QByteArray(" help\r\n") << false << qint64(-1);
    QTest::newRow("monitor prompt, more text, the prompt again")
        << QByteArray("\r\n# ") << QByteArray("help\r\n#") << false << qint64(210);
    QTest::newRow("monitor prompt inside a line")
        << QByteArray("\r\nbuild #7\r\n") << QByteArray() << false << qint64(-1);
    QTest::newRow("loader prompt") << QByteArray("\r\n>") << QByteArray() << true << qint64(50);
    QTest::newRow("no answer") << QByteArray() << QByteArray() << false << qint64(-1);
}

void tst_exchange::otherPromptEndsTheWait() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, later);
    QFETCH(bool, found);
    QFETCH(qint64, endsAtMs);

    SocketLine line;
    QVERIFY(line.open());
    EngineHarness h(kVirtualTime, line.devices());
    QVERIFY(h.openPort());
    const UnitPrompts prompts = h.interpreter.prompts();
    QCOMPARE(prompts.otherThan(h.config.promptChar2), h.config.promptChar1);
    const int ticks = 10; // about 0.6 s
    TimedAnswers unit(h, line);
    unit.start(answer, 50, later, 110);
    const qint64 start = h.clock.elapsedMs();
    QCOMPARE(h.link.waitForPrompt(
                 {h.config.promptChar2, "\r", ticks, prompts.otherThan(h.config.promptChar2)}),
             found);
    const qint64 took = h.clock.elapsedMs() - start;
    if (endsAtMs < 0)
        QVERIFY2(took >= ticks * Clock::kTickMs, qPrintable(QString::number(took)));
    else
        QVERIFY2(took >= endsAtMs && took < endsAtMs + 20, qPrintable(QString::number(took)));
    unit.finish();
    line.readNow();
    QCOMPARE(line.received(), QByteArray("\r"));
}

// A pause after a command ends once the awaited prompt is the last thing the unit sent and
// 100 ms have passed without more; otherwise it lasts its whole time. It sends nothing.
void tst_exchange::promptEndsThePause_data() {
    QTest::addColumn<QByteArray>("answer"); // sent 50 ms into the pause; empty: nothing
    QTest::addColumn<QByteArray>("later");  // sent 110 ms into the pause; empty: nothing
    QTest::addColumn<bool>("ended");
    QTest::addColumn<qint64>("endsAtMs");

    QTest::newRow("loader prompt")
        << QByteArray("LOADR\r\n>") << QByteArray() << true << qint64(150);
    QTest::newRow("loader prompt, then blanks (they do not count)")
        << QByteArray("\r\n> ") << QByteArray(" ") << true << qint64(150);
    QTest::newRow("loader prompt, then more text")
        << QByteArray("\r\n>") << QByteArray("loading\r\n") << false << qint64(1000);
    QTest::newRow("monitor prompt") << QByteArray("\r\n#") << QByteArray() << false << qint64(1000);
    QTest::newRow("no answer") << QByteArray() << QByteArray() << false << qint64(1000);
}

void tst_exchange::promptEndsThePause() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, later);
    QFETCH(bool, ended);
    QFETCH(qint64, endsAtMs);

    SocketLine line;
    QVERIFY(line.open());
    EngineHarness h(kVirtualTime, line.devices());
    QVERIFY(h.openPort());
    TimedAnswers unit(h, line);
    unit.start(answer, 50, later, 110);
    const qint64 start = h.clock.elapsedMs();
    QCOMPARE(h.link.pauseForPrompt(h.config.promptChar2, 1000), ended);
    const qint64 took = h.clock.elapsedMs() - start;
    QVERIFY2(took >= endsAtMs && took < endsAtMs + 20, qPrintable(QString::number(took)));
    line.readNow();
    QCOMPARE(line.received(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_exchange)
#include "tst_exchange.moc"
