// The wait for a block to leave the port, on a device whose transmit queue drains at a line rate.
// A pseudo-terminal hands every byte on at once and reports no queue; here the port's device is
// its real pseudo-terminal, and only the question how many bytes the device still holds is
// answered by a queue that empties at the line's rate. The figure is how often the wait asks per
// block.

#include "EngineFixture.h"
#include "link/SerialLine.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdio>

using namespace flash;
using namespace flash::test;

namespace {

// A transmit queue that takes what the port writes and sends it at `baud` (ten bits a
// character), counting how often it is asked.
class LineQueue {
public:
    explicit LineQueue(qint64 baud) : baud_(baud) { since_.start(); }

    void add(qint64 bytes) {
        update();
        queued_ += bytes;
    }
    int ask() {
        ++asks_;
        update();
        return static_cast<int>(queued_);
    }
    int asks() const { return asks_; }
    void resetAsks() { asks_ = 0; }

private:
    void update() {
        const qint64 nowUs = since_.nsecsElapsed() / 1000;
        if (queued_ == 0) {
            lastUs_ = nowUs; // an idle line saves no time for later bytes
            return;
        }
        const qint64 sent = std::min((nowUs - lastUs_) * baud_ / 10 / 1000000, queued_);
        queued_ -= sent;
        lastUs_ = queued_ == 0 ? nowUs : lastUs_ + sent * 10 * 1000000 / baud_;
    }

    qint64 baud_;
    qint64 queued_ = 0;
    qint64 lastUs_ = 0;
    int asks_ = 0;
    QElapsedTimer since_;
};

// The terminal device at `path`, whose transmit queue is the one `unsent` answers for.
class QueuedLine : public SerialLine {
public:
    QueuedLine(const QString& path, std::function<int()> unsent)
        : SerialLine(path), unsent_(std::move(unsent)) {}
    bool holdsOutput() const override { return true; }
    int unsent() const override { return unsent_(); }

private:
    std::function<int()> unsent_;
};

// COM1 on a pseudo-terminal whose far end reads everything, with the loader's port open on it;
// `unsent` answers how many bytes the device still holds.
struct DrainLine {
    explicit DrainLine(std::function<int()> unsent)
        : port([unsent = std::move(unsent)](int n) {
              return std::make_unique<QueuedLine>(testPorts().device(n), unsent);
          }) {}
    TestLine line;
    ComPort port;

    bool open() {
        if (!line.open(1))
            return false;
        line.setReading(true);
        port.setComNumber(1);
        return port.open();
    }
};

} // namespace

class tst_drain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolatePorts(); }

    // A block leaves the port within the time its bytes need on the line, and the wait asks
    // the driver at most three times per block, at any rate (polling every millisecond would
    // ask about 500 times per block at 38400 baud).
    void asksPerBlock_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("blocks");
        QTest::newRow("19200") << 19200 << 1;
        QTest::newRow("38400") << 38400 << 2;
        QTest::newRow("115200") << 115200 << 4;
        QTest::newRow("921600") << 921600 << 8;
    }
    void asksPerBlock() {
        QFETCH(int, baud);
        QFETCH(int, blocks);
        LineQueue queue(baud);
        DrainLine rig([&queue] { return queue.ask(); });
        QVERIFY(rig.open());
        ComPort& port = rig.port;
        port.setBaud(baud);
        connect(&port, &ComPort::transmitted, &port, [&queue](qint64 n) { queue.add(n); });
        Clock clock;
        const QByteArray block(2000, 'x');
        int mostAsks = 0;
        int allAsks = 0;
        QElapsedTimer wall;
        wall.start();
        for (int k = 0; k < blocks; ++k) {
            queue.resetAsks();
            QVERIFY(port.writeBlock(block.constData(), static_cast<int>(block.size())));
            QCOMPARE(port.waitDrained(4000 + 2 * 2000 * 10 * 1000 / baud, clock),
                     ComPort::DrainResult::Sent);
            QCOMPARE(queue.ask(), 0);
            const int asks = queue.asks() - 1;
            mostAsks = std::max(mostAsks, asks);
            allAsks += asks;
        }
        const double lineS = static_cast<double>(blocks) * 2000 * 10 / baud;
        std::printf("  %d baud: %d blocks in %.3f s (line time %.3f s); the driver's queue asked "
                    "%.2f times per block, at most %d\n",
                    baud, blocks, static_cast<double>(wall.elapsed()) / 1000, lineS,
                    static_cast<double>(allAsks) / blocks, mostAsks);
        QVERIFY2(mostAsks <= 3, qPrintable(QStringLiteral("%1 asks").arg(mostAsks)));
        // Every byte really went out through the pseudo-terminal.
        QTRY_COMPARE(rig.line.received().size(), blocks * 2000);
    }

    // A queue that stops draining ends the wait at its limit, still without polling.
    void stuckQueue() {
        int asks = 0;
        DrainLine rig([&asks] {
            ++asks;
            return 100;
        });
        QVERIFY(rig.open());
        ComPort& port = rig.port;
        port.setBaud(115200);
        Clock clock;
        QVERIFY(port.writeText("x"));
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.waitDrained(300, clock), ComPort::DrainResult::NeverEmpties);
        QVERIFY(t.elapsed() >= 300);
        // 100 bytes take 9 ms at 115200 baud: about 34 looks in 300 ms, not 300.
        QVERIFY2(asks <= 40, qPrintable(QString::number(asks)));
    }

    // A port that closes during the wait ends it at once.
    void closedDuringWait() {
        DrainLine rig([] { return 1000; });
        QVERIFY(rig.open());
        ComPort& port = rig.port;
        Clock clock;
        QVERIFY(port.writeText("x"));
        QTimer::singleShot(50, &port, [&port] { port.close(); });
        QElapsedTimer t;
        t.start();
        QCOMPARE(port.waitDrained(4000, clock), ComPort::DrainResult::Closed);
        QVERIFY(t.elapsed() < 3000);
    }
};

QTEST_GUILESS_MAIN(tst_drain)
#include "tst_drain.moc"
