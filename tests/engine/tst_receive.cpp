// The receive handler on its own: deliveries handed to it directly, no port involved.

#include "EngineFixture.h"

#include <QTest>
#include <cstring>

using namespace flash;
using namespace flash::test;

namespace {

using Deliveries = QList<QByteArray>;

// Bytes 0..n-1 of a pattern without prompt characters or NULs.
QByteArray pattern(int n, int offset = 0) {
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + (i + offset) % 26);
    return bytes;
}

// The buffer as the tests describe it: '.' marks a byte the handler never wrote, '0' a NUL.
QByteArray shown(const char* buffer, int n) {
    QByteArray text(buffer, n);
    text.replace('\0', '0');
    return text;
}

} // namespace

class tst_receive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void deliveries_data();
    void deliveries();
    void largeDeliveryIsTakenInPieces_data();
    void largeDeliveryIsTakenInPieces();
};

void tst_receive::deliveries_data() {
    QTest::addColumn<int>("minLen");
    QTest::addColumn<int>("startLen");
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<Deliveries>("input");
    QTest::addColumn<bool>("stillAwaiting");
    QTest::addColumn<int>("endLen");
    // The start of rx_buffer afterwards, '.' for untouched bytes and '0' for a NUL.
    QTest::addColumn<QByteArray>("buffer");

    QTest::newRow("prompt beyond rx_min_len, last byte of its delivery")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n#"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n0.");
    QTest::newRow("one byte after the prompt: NUL over that byte")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n# "} << false << 0
        << QByteArray("\r\nVER 1.2\r\n#0.");
    QTest::newRow("two bytes after the prompt: the prompt and the first stay")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n#xy"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n#x0.");
    QTest::newRow("second prompt character ends the reply too")
        << 10 << 0 << true << Deliveries{"\r\nLOADER ON\r\n>"} << false << 0
        << QByteArray("\r\nLOADER ON\r\n0.");
    QTest::newRow("prompt below rx_min_len is data")
        << 10 << 0 << true << Deliveries{"\r\nOK\r\n#"} << true << 7 << QByteArray("\r\nOK\r\n#.");
    QTest::newRow("prompt exactly at rx_min_len ends the reply")
        << 6 << 0 << true << Deliveries{"\r\nOK\r\n#"} << false << 0 << QByteArray("\r\nOK\r\n0.");
    QTest::newRow("prompt one below rx_min_len is data")
        << 7 << 0 << true << Deliveries{"\r\nOK\r\n#"} << true << 7 << QByteArray("\r\nOK\r\n#.");
    QTest::newRow("rx_min_len 0: a lone prompt is an empty reply")
        << 0 << 0 << true << Deliveries{"#"} << false << 0 << QByteArray("0.");
    QTest::newRow("data prompt, then the real one in the same delivery")
        << 5 << 0 << true << Deliveries{"a#bcdef#gh"} << false << 0 << QByteArray("a#bcdef#g0.");
    QTest::newRow("split: prompt alone in the last delivery")
        << 10 << 0 << true << Deliveries{"\r\nV", "ER 1.2\r", "\n", "#"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n0.");
    QTest::newRow("split: prompt in a middle delivery, later bytes not taken")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n", "#x", "late#"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n#0.....");
    QTest::newRow("split: data prompt in one delivery, position counts from the start")
        << 10 << 0 << true << Deliveries{"\r\n#\r\n", "abcde#", "zz"} << false << 0
        << QByteArray("\r\n#\r\nabcde0.");
    QTest::newRow("split: no prompt yet keeps collecting")
        << 10 << 0 << true << Deliveries{"\r\nVER", " 1.2"} << true << 9
        << QByteArray("\r\nVER 1.2.");
    // rx_len 990 and 10 more bytes reach 1000: the reply starts over at position 0, and
    // rx_min_len counts from there.
    QTest::newRow("990 + 10 restarts at 0")
        << 5 << 990 << true << Deliveries{"ab#cdefgh#"} << false << 0 << QByteArray("ab#cdefgh0.");
    QTest::newRow("990 + 10 restarts, prompt below rx_min_len from the new start")
        << 5 << 990 << true << Deliveries{"abc#efghij"} << true << 10 << QByteArray("abc#efghij.");
    QTest::newRow("989 + 10 still fits")
        << 5 << 989 << true << Deliveries{"abcdefghi#"} << false << 0 << QByteArray("..........");
    QTest::newRow("not awaiting: nothing is taken")
        << 0 << 0 << false << Deliveries{"\r\nVER 1.2\r\n#", "x"} << false << 0
        << QByteArray("..............");
    QTest::newRow("not awaiting with a reply in progress: rx_len kept")
        << 10 << 7 << false << Deliveries{"abc#"} << false << 7 << QByteArray("...........");
}

void tst_receive::deliveries() {
    QFETCH(int, minLen);
    QFETCH(int, startLen);
    QFETCH(bool, awaiting);
    QFETCH(Deliveries, input);
    QFETCH(bool, stillAwaiting);
    QFETCH(int, endLen);
    QFETCH(QByteArray, buffer);

    EngineHarness h;
    LoaderState& st = h.st;
    std::memset(st.rx_buffer, '.', sizeof st.rx_buffer);
    st.rx_min_len = minLen;
    st.rx_len = startLen;
    st.awaiting_prompt = awaiting;
    for (const QByteArray& delivery : input)
        h.link.takeReceived(delivery);

    QCOMPARE(st.awaiting_prompt, stillAwaiting);
    QCOMPARE(st.rx_len, endLen);
    QCOMPARE(shown(st.rx_buffer, static_cast<int>(buffer.size())), buffer);
    if (startLen == 989) {
        // No restart: the bytes went to 989..998 and the NUL over the last of them.
        QCOMPARE(shown(st.rx_buffer + 988, 12), QByteArray(".abcdefghi0."));
    }
    if (startLen == 990 && stillAwaiting) {
        // The restart leaves the old tail where it was.
        QCOMPARE(shown(st.rx_buffer + 990, 10), QByteArray(".........."));
    }
}

void tst_receive::largeDeliveryIsTakenInPieces_data() {
    QTest::addColumn<int>("promptAt"); // index in the delivery, -1 for none
    QTest::addColumn<bool>("stillAwaiting");
    QTest::addColumn<int>("endLen");
    // 1500 bytes are taken as 999 and then 501: the second piece restarts the reply at 0.
    QTest::newRow("no prompt") << -1 << true << 501;
    QTest::newRow("prompt in the second piece") << 1200 << false << 0;
    QTest::newRow("prompt in the first piece, the rest not taken") << 300 << false << 0;
}

void tst_receive::largeDeliveryIsTakenInPieces() {
    QFETCH(int, promptAt);
    QFETCH(bool, stillAwaiting);
    QFETCH(int, endLen);

    EngineHarness h;
    LoaderState& st = h.st;
    std::memset(st.rx_buffer, '.', sizeof st.rx_buffer);
    st.rx_min_len = 10;
    st.awaiting_prompt = true;
    QByteArray delivery = pattern(1500);
    if (promptAt >= 0)
        delivery[promptAt] = '#';

    // Whatever follows rx_buffer in memory must stay as it was.
    const char* after = st.rx_buffer + kRxBufferSize;
    const QByteArray neighbourBefore(after, 64);
    h.link.takeReceived(delivery);
    QCOMPARE(QByteArray(after, 64), neighbourBefore);

    QCOMPARE(st.awaiting_prompt, stillAwaiting);
    QCOMPARE(st.rx_len, endLen);
    const QByteArray buffer(st.rx_buffer, kRxBufferSize);
    if (promptAt < 0) {
        QCOMPARE(buffer.left(501), delivery.mid(999, 501));
        QCOMPARE(buffer.mid(501, 498), delivery.mid(501, 498));
        QCOMPARE(buffer.at(999), '.');
    } else if (promptAt >= 999) {
        // The second piece ends at 500: the NUL over its last byte, position 500.
        QCOMPARE(buffer.left(500), delivery.mid(999, 500));
        QCOMPARE(buffer.at(500), '\0');
        QCOMPARE(buffer.mid(501, 498), delivery.mid(501, 498));
    } else {
        // The first piece ends at 998: the NUL over it; the second piece is not taken.
        QCOMPARE(buffer.left(998), delivery.left(998));
        QCOMPARE(buffer.at(998), '\0');
        QCOMPARE(buffer.at(999), '.');
    }
}

QTEST_GUILESS_MAIN(tst_receive)
#include "tst_receive.moc"
