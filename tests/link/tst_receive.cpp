// The reply collector on its own: deliveries handed to it directly, no port involved.

#include "link/ReplyCollector.h"

#include <QTest>

using namespace flash;

namespace {

using Deliveries = QList<QByteArray>;

// Bytes 0..n-1 of a pattern without prompt characters or NULs.
QByteArray pattern(int n, int offset = 0) {
    // The zero fill is only a placeholder: the loop overwrites every byte, so no NUL is left to
    // cut a text short. With n = 0 the array stays empty.
    QByteArray bytes(n, '\0');
    // Letters repeat after 26: pattern(28) ends in "ab", and an offset of 1 starts at 'b'. As no
    // letter is a prompt, a pattern can fill a collector to any length without completing the
    // reply.
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + (i + offset) % 26);
    return bytes;
}

constexpr char kPrompt1 = '#';
constexpr char kPrompt2 = '>';

} // namespace

// Each test makes its own collectors, so no state passes from one test or row to the next.
class tst_receive : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a test with its rows by the _data suffix and runs the test once per row;
    // renaming one of the two means renaming the other.
    void deliveries_data();
    void deliveries();
    void largeDeliveryIsTakenInPieces_data();
    void largeDeliveryIsTakenInPieces();
    void newReplyForgetsTheLastOne();
};

void tst_receive::deliveries_data() {
    QTest::addColumn<int>("minLen");
    // Bytes already collected (a pattern without prompts) before the deliveries.
    QTest::addColumn<int>("startLen");
    // False makes the test abandon the reply after the starting bytes and before the deliveries.
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<Deliveries>("input");
    QTest::addColumn<bool>("stillAwaiting");
    // A completed reply has length 0 again although its text can still be read, so 0 here does not
    // mean that nothing came.
    QTest::addColumn<int>("endLen");
    // The reply when complete, else what was collected.
    QTest::addColumn<QByteArray>("text");

    // The prompt is at index 11, past the least length of 10. The last byte of the delivery that
    // completes the reply is dropped, which here is the prompt itself, leaving 11 bytes.
    QTest::newRow("prompt beyond the least length, last byte of its delivery")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n#"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n");
    QTest::newRow("one byte after the prompt: the reply ends before that byte")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n# "} << false << 0
        << QByteArray("\r\nVER 1.2\r\n#");
    QTest::newRow("two bytes after the prompt: the prompt and the first stay")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n#xy"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n#x");
    QTest::newRow("second prompt character ends the reply too")
        << 10 << 0 << true << Deliveries{"\r\nLOADER ON\r\n>"} << false << 0
        << QByteArray("\r\nLOADER ON\r\n");
    QTest::newRow("prompt below the least length is data")
        << 10 << 0 << true << Deliveries{"\r\nOK\r\n#"} << true << 7 << QByteArray("\r\nOK\r\n#");
    // The '#' follows six bytes and so has index 6. A prompt counts when its index is at or above
    // the least length: 6 ends the reply, 7 does not.
    QTest::newRow("prompt exactly at the least length ends the reply")
        << 6 << 0 << true << Deliveries{"\r\nOK\r\n#"} << false << 0 << QByteArray("\r\nOK\r\n");
    QTest::newRow("prompt one below the least length is data")
        << 7 << 0 << true << Deliveries{"\r\nOK\r\n#"} << true << 7 << QByteArray("\r\nOK\r\n#");
    QTest::newRow("least length 0: a lone prompt is an empty reply")
        << 0 << 0 << true << Deliveries{"#"} << false << 0 << QByteArray();
    // The '#' at index 1 is below 5 and stays data; the one at index 7 ends the reply, and only
    // the final 'h' is dropped.
    QTest::newRow("data prompt, then the real one in the same delivery")
        << 5 << 0 << true << Deliveries{"a#bcdef#gh"} << false << 0 << QByteArray("a#bcdef#g");
    QTest::newRow("split: prompt alone in the last delivery")
        << 10 << 0 << true << Deliveries{"\r\nV", "ER 1.2\r", "\n", "#"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n");
    QTest::newRow("split: prompt in a middle delivery, later bytes not taken")
        << 10 << 0 << true << Deliveries{"\r\nVER 1.2\r\n", "#x", "late#"} << false << 0
        << QByteArray("\r\nVER 1.2\r\n#");
    // The second '#' is at index 5 of its own delivery but at 5 + 5 = 10 in the reply, which just
    // meets the least length.
    QTest::newRow("split: data prompt in one delivery, position counts from the start")
        << 10 << 0 << true << Deliveries{"\r\n#\r\n", "abcde#", "zz"} << false << 0
        << QByteArray("\r\n#\r\nabcde");
    QTest::newRow("split: no prompt yet keeps collecting")
        << 10 << 0 << true << Deliveries{"\r\nVER", " 1.2"} << true << 9
        << QByteArray("\r\nVER 1.2");
    // The size is passed explicitly because a QByteArray built from the bare literal would stop at
    // the NUL and never hold the '#'.
    QTest::newRow("a NUL byte ends the text")
        << 0 << 0 << true << Deliveries{QByteArray("ab\0cd#", 6)} << false << 0 << QByteArray("ab");
    // 990 collected and 10 more bytes reach 1000: the reply starts over at its first byte, and
    // the least length counts from there.
    QTest::newRow("990 + 10 restarts at 0")
        << 5 << 990 << true << Deliveries{"ab#cdefgh#"} << false << 0 << QByteArray("ab#cdefgh");
    QTest::newRow("990 + 10 restarts, prompt below the least length from the new start")
        << 5 << 990 << true << Deliveries{"abc#efghij"} << true << 10 << QByteArray("abc#efghij");
    // 989 + 10 = 999 stays below 1000, so nothing restarts; the '#' at index 998 is dropped and
    // 998 bytes remain.
    QTest::newRow("989 + 10 still fits")
        << 5 << 989 << true << Deliveries{"abcdefghi#"} << false << 0 << pattern(989) + "abcdefghi";
    QTest::newRow("not awaiting: nothing is taken")
        << 0 << 0 << false << Deliveries{"\r\nVER 1.2\r\n#", "x"} << false << 0 << QByteArray();
    QTest::newRow("not awaiting with a reply in progress: what came is kept")
        << 10 << 7 << false << Deliveries{"abc#"} << false << 7 << pattern(7);
}

void tst_receive::deliveries() {
    QFETCH(int, minLen);
    QFETCH(int, startLen);
    QFETCH(bool, awaiting);
    QFETCH(Deliveries, input);
    QFETCH(bool, stillAwaiting);
    QFETCH(int, endLen);
    QFETCH(QByteArray, text);

    ReplyCollector reply;
    reply.start(minLen);
    // A starting length of 0 hands over an empty delivery, which must leave the collector waiting.
    reply.takeReceived(pattern(startLen), kPrompt1, kPrompt2);
    if (!awaiting)
        reply.abandon();
    for (const QByteArray& delivery : input)
        reply.takeReceived(delivery, kPrompt1, kPrompt2);

    QCOMPARE(reply.awaiting(), stillAwaiting);
    // An abandoned reply is neither awaited nor complete, so the end of waiting alone does not
    // prove that a reply arrived.
    QCOMPARE(reply.complete(), awaiting && !stillAwaiting);
    QCOMPARE(reply.length(), endLen);
    QCOMPARE(reply.text(), text);
}

void tst_receive::largeDeliveryIsTakenInPieces_data() {
    QTest::addColumn<int>("promptAt"); // index in the delivery, -1 for none
    QTest::addColumn<bool>("stillAwaiting");
    QTest::addColumn<int>("endLen");
    QTest::addColumn<int>("textFrom");
    QTest::addColumn<int>("textLength");
    // 1500 bytes are taken as 999 and then 501: the second piece restarts the reply at 0.
    QTest::newRow("no prompt") << -1 << true << 501 << 999 << 501;
    // The second piece ends at 500: the reply ends before its last byte.
    QTest::newRow("prompt in the second piece") << 1200 << false << 0 << 999 << 500;
    // The prompt at 300 does not cut the text there: the reply runs to the end of the first piece,
    // 999 bytes less the last.
    QTest::newRow("prompt in the first piece, the rest not taken") << 300 << false << 0 << 0 << 998;
}

void tst_receive::largeDeliveryIsTakenInPieces() {
    QFETCH(int, promptAt);
    QFETCH(bool, stillAwaiting);
    QFETCH(int, endLen);
    QFETCH(int, textFrom);
    QFETCH(int, textLength);

    ReplyCollector reply;
    reply.start(10);
    QByteArray delivery = pattern(1500);
    if (promptAt >= 0)
        delivery[promptAt] = '#';
    reply.takeReceived(delivery, kPrompt1, kPrompt2);

    QCOMPARE(reply.awaiting(), stillAwaiting);
    QCOMPARE(reply.length(), endLen);
    QCOMPARE(reply.text(), delivery.mid(textFrom, textLength));

    // A single piece counts only up to its 999th byte.
    ReplyCollector piece;
    // takeDelivery is called directly here, without the splitting that takeReceived does, so the
    // 201 bytes past the limit are not counted.
    piece.start(0);
    piece.takeDelivery(pattern(1200), kPrompt1, kPrompt2);
    QCOMPARE(piece.length(), ReplyCollector::kMaxDelivery);
}

void tst_receive::newReplyForgetsTheLastOne() {
    ReplyCollector reply;
    reply.start(0);
    reply.takeReceived("OLD REPLY\r\n#", kPrompt1, kPrompt2);
    QCOMPARE(reply.text(), QByteArray("OLD REPLY\r\n"));
    // Starting again must clear both the completed state and the text. The next delivery is
    // shorter than the old reply, so leftover bytes would show up behind "ab".
    reply.start(4);
    QVERIFY(reply.awaiting());
    QVERIFY(!reply.complete());
    QCOMPARE(reply.minLength(), 4);
    QCOMPARE(reply.text(), QByteArray());
    reply.takeReceived("ab", kPrompt1, kPrompt2);
    QCOMPARE(reply.text(), QByteArray("ab"));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_receive)
#include "tst_receive.moc"
