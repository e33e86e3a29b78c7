// The facts that announce an upload: the file's 16-bit byte sum and size, its date text, and
// which paths count as upload files at all.

#include "EngineFixture.h"

#include "transfer/FileFacts.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

namespace {

// False for a failed open and for a failed or short write. Tests reuse one file name for all their
// data rows, so old content has to be truncated.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// Call it after the content is written, since writing sets the modification time anew. Opening
// with ReadWrite keeps the content.
bool setModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// Bytes that cross the checksum's read chunks and hold every byte value.
QByteArray longPattern() {
    // The odd 7 bytes leave a tail that no power-of-two chunk size divides evenly.
    QByteArray data(3 * 1024 * 1024 + 7, '\0');
    // The fixed seed gives the same bytes on every run. The multiplication wraps at 32 bits, which
    // is well defined for unsigned values.
    quint32 x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// The reference: one byte at a time.
quint32 plainSum(const unsigned char* p, std::size_t n) {
    quint32 sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

} // namespace

// All tests share one temporary directory, which is deleted with the object. Files stay there
// between data rows, so a test must overwrite or tolerate what an earlier row left.
class tst_filefacts : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    // The plan holds the path in the file system's own encoding, so the name goes through
    // encodeName().
    static UploadPlan planFor(const QString& p) {
        UploadPlan plan;
        plan.path = QFile::encodeName(p);
        return plan;
    }

private slots:
    // Runs once before all other tests; if a check fails here, Qt Test runs none of them.
    void initTestCase() {
        isolatePorts();
        QVERIFY(dir_.isValid());
    }

    void checksumAndSize_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("checksum");
        QTest::addColumn<qint32>("size");
        QTest::newRow("01 02 FF") << QByteArray("\x01\x02\xff", 3) << 258u << 3;
        // 300 x 255 = 76500, which exceeds 16 bits: 76500 - 65536 = 10964.
        QTest::newRow("300 x FF") << QByteArray(300, '\xff') << 10964u << 300;
        QTest::newRow("empty") << QByteArray() << 0u << 0;
        const QByteArray big = longPattern();
        // Summing in 32 bits and keeping the low 16 at the end gives the same result as cutting at
        // each step. The cast matters where char is signed, as 0xFF would otherwise count as -1.
        quint32 sum = 0;
        for (const char c : big)
            sum += static_cast<unsigned char>(c);
        QTest::newRow("3 MiB + 7, every byte value")
            << big << (sum & 0xFFFFu) << static_cast<qint32>(big.size());
    }
    void checksumAndSize() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, checksum);
        QFETCH(qint32, size);
        const QString file = path("sum.bin");
        QVERIFY(writeFile(file, bytes));
        EngineHarness h;
        UploadPlan plan = planFor(file);
        // Both fields start with values no row expects, so the test passes only if takeChecksum
        // writes them, even where the result is zero.
        plan.checksum = 0xBEEF;
        plan.fileSize = -5;
        QCOMPARE(h.upload.takeChecksum(plan), true);
        QCOMPARE(plan.checksum, checksum);
        QCOMPARE(plan.fileSize, size);
        QVERIFY(h.view.messages.isEmpty());
    }

    // The wide sums against the byte-at-a-time loop, at every alignment and every length around
    // their step sizes, and over sums that pass 2^32.
    void wideSums_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("every byte value") << longPattern().left(70000);
        QTest::newRow("all FF (lanes at their limit)") << QByteArray(70000, '\xff');
        // 0x80 is 128 as an unsigned byte but -128 as a signed one, so a sum that mixes them up
        // shows here.
        QTest::newRow("all 80") << QByteArray(70000, '\x80');
        QTest::newRow("zeros") << QByteArray(70000, '\0');
    }
    void wideSums() {
        QFETCH(QByteArray, bytes);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        // Sixteen consecutive offsets meet every alignment to a 16-byte boundary, wherever the
        // array itself starts. Length 0 is included and must give 0.
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t length = 0; length <= 300; ++length) {
                const quint32 expected = plainSum(data + offset, length);
                QCOMPARE(byteSum(data + offset, length), expected);
                QCOMPARE(byteSumWide(data + offset, length), expected);
            }
        }
        // The longest read ends at 3 + 69990 = 69993, within the 70000 bytes of each row.
        for (const std::size_t length : {1023u, 1024u, 1025u, 2000u, 65535u, 69990u}) {
            const quint32 expected = plainSum(data + 3, length);
            QCOMPARE(byteSum(data + 3, length), expected);
            QCOMPARE(byteSumWide(data + 3, length), expected);
        }
    }
    void sumWrapsAt32Bits() {
        // 17 MiB of 0xFF add up to more than 2^32.
        const QByteArray ff(17 * 1024 * 1024, '\xff');
        const quint32 expected =
            plainSum(reinterpret_cast<const unsigned char*>(ff.constData()), ff.size());
        // Checks the reference itself against a 64-bit product: 17825792 x 255 = 4545576960, which
        // leaves 250609664 after subtracting 2^32.
        QCOMPARE(expected, static_cast<quint32>(0xFFull * ff.size()));
        QCOMPARE(byteSum(ff.constData(), ff.size()), expected);
        QCOMPARE(byteSumWide(ff.constData(), ff.size()), expected);
    }

    // A path that is not a regular file is never read: a checksum of /dev/zero or of a pipe
    // without a writer would never end.
    void notARegularFile_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << path("missing.bin");
        QTest::newRow("directory") << dir_.path();
        QTest::newRow("fifo") << path("fifo");
        QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero");
        QTest::newRow("empty path") << QString();
    }
    void notARegularFile() {
        QFETCH(QString, file);
        // The pipe is made on first use, as mkfifo fails if the name exists. Mode 0600 lets the
        // owner read it, so a refusal comes from its type and not its permissions.
        if (file.endsWith(QLatin1String("fifo")) && !QFileInfo::exists(file))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        QElapsedTimer t;
        t.start();
        QVERIFY(!isReadableRegularFile(file));
        QVERIFY(!fileSum(file).opened);

        EngineHarness h;
        UploadPlan plan = planFor(file);
        // A failed call must leave the plan as it was; these marker values are compared again at
        // the end.
        plan.checksum = 0x1234;
        plan.fileSize = 77;
        plan.version = "KEEP";
        // Each call adds its own message, so the order of these two calls fixes the order of the
        // expected list.
        QCOMPARE(h.upload.takeChecksum(plan), false);
        QCOMPARE(h.upload.takeFileDate(plan), false);
        QCOMPARE(
            h.view.messages,
            QStringList(
                {QStringLiteral("Error opening file %1. Unable to get file checksum").arg(file),
                 QStringLiteral("Error opening file %1").arg(file)}));
        QCOMPARE(plan.checksum, 0x1234u);
        QCOMPARE(plan.fileSize, 77);
        QCOMPARE(plan.version, QByteArray("KEEP"));
        QVERIFY2(t.elapsed() < 5000, "a device or pipe was read");
    }

    void unreadableFile() {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QString file = path("locked.bin");
        QVERIFY(writeFile(file, "abc"));
        // With only the write permission left, the owner can no longer open the file for reading,
        // although it is a regular file.
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
        QVERIFY(!isReadableRegularFile(file));
        EngineHarness h;
        UploadPlan plan = planFor(file);
        QCOMPARE(h.upload.takeChecksum(plan), false);
        QCOMPARE(h.view.messages.size(), 1);
    }

    void dateText_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QByteArray>("text");
        // Seconds are rounded down to an even number, so 59 becomes 58.
        QTest::newRow("odd second counts as the even one below")
            << QDateTime(QDate(2003, 12, 31), QTime(23, 59, 59))
            << QByteArray("12/31/2003_23:59:58");
        QTest::newRow("two-digit fields")
            << QDateTime(QDate(2010, 10, 10), QTime(10, 0, 0)) << QByteArray("10/10/2010_10:00:00");
        // Month, day and hour are printed without padding, while minutes and seconds keep two
        // digits: 9:07:04.
        QTest::newRow("no leading zeros on month, day, hour")
            << QDateTime(QDate(2003, 3, 5), QTime(9, 7, 4)) << QByteArray("3/5/2003_9:07:04");
        QTest::newRow("midnight, second 1")
            << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 1)) << QByteArray("1/1/1980_0:00:00");
        // 58.999 seconds stays 58 and is not rounded up into the next minute.
        QTest::newRow("milliseconds ignored")
            << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58, 999))
            << QByteArray("12/31/2107_23:59:58");
        QTest::newRow("before 1980: real year")
            << QDateTime(QDate(1975, 6, 1), QTime(12, 30, 7)) << QByteArray("6/1/1975_12:30:06");
        QTest::newRow("after 2107: real year")
            << QDateTime(QDate(2150, 1, 2), QTime(3, 4, 5)) << QByteArray("1/2/2150_3:04:04");
    }
    void dateText() {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, text);
        // The flash:: prefix is needed because this slot has the same name and hides the function
        // inside the class.
        QCOMPARE(flash::dateText(when), text);
    }

    // takeFileDate reads the file's own modification time in local time.
    void dateOfFile_data() { dateText_data(); }
    void dateOfFile() {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, text);
        const QString file = path("dated.bin");
        QVERIFY(writeFile(file, "data"));
        QVERIFY(setModified(file, when));
        EngineHarness h;
        UploadPlan plan = planFor(file);
        // The placeholder must be replaced by the date text, which shows that takeFileDate wrote
        // the field.
        plan.version = "DATE";
        QCOMPARE(h.upload.takeFileDate(plan), true);
        QCOMPARE(plan.version, text);
        QVERIFY(h.view.messages.isEmpty());
    }
};

// Nothing here needs a display, so a main with only a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_filefacts)
#include "tst_filefacts.moc"
