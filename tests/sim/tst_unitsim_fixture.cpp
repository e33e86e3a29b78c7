// Tests of flash-unit-sim's line pacing and of units that come and go, as in a production
// fixture: arrival after a delay, departure after the upload, the next unit with the next serial
// number, faulty units among sound ones, and a fixed line where units answer or do not.
#include "UnitSimTest.h"

#include "sim/LinePacer.h"
#include "sim/UnitOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <unistd.h>

using flash::sim::LinePacer;
using namespace std::chrono_literals;

namespace {

// Reads until the line goes away: end of file, an I/O error or a hang-up. Returns what was read
// before; `ended` tells whether the end came within the timeout.
QByteArray readToEnd(int fd, bool& ended, int timeoutMs = 5000) {
    QByteArray got;
    ended = false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(deadline.remainingTime())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ended = true;
            break;
        }
    }
    return got;
}

// Nothing comes from `fd` within `ms`.
bool staysSilent(int fd, int ms) {
    return readUntil(
               fd, [](const QByteArray& got) { return !got.isEmpty(); }, ms)
        .isEmpty();
}

auto endsWith(char prompt) {
    return [prompt](const QByteArray& got) { return got.endsWith(prompt); };
}

QByteArray image(int unit) {
    QByteArray data;
    for (int i = 0; i < 700; ++i) {
        data.append(char((i * 13 + unit) % 256));
    }
    return data;
}

QString expectArrival(QProcess& sim, int unit, const QString& serial) {
    const QByteArray line = readLine(sim);
    const QByteArray head = "unit " + QByteArray::number(unit) + " arrived device=";
    const QByteArray tail = " serial=" + serial.toLatin1();
    if (!line.startsWith(head) || !line.endsWith(tail)) {
        qWarning("unexpected line: %s", line.constData());
        return {};
    }
    return QString::fromLatin1(line.mid(head.size(), line.size() - head.size() - tail.size()));
}

} // namespace

void TestUnitSim::pacerKeepsTheLineRate_data() {
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("readEveryUs"); // how often the reader wakes up
    for (const quint32 baud : {9600u, 115200u, 230400u, 460800u, 921600u, 1000000u, 1500000u,
                               2000000u, 3000000u, 4000000u}) {
        for (const int every : {1000, 4000, 30000}) {
            QTest::addRow("%u baud, reader every %d us", baud, every) << baud << every;
        }
    }
}

// A sender that always has data waiting: after T seconds of reading the reader has taken the
// line's T * baud / 10 bytes, less what the line carried before the first read (the data is
// taken to start then) and one slice, however often or late it wakes up: no loss adds up.
void TestUnitSim::pacerKeepsTheLineRate() {
    QFETCH(quint32, baud);
    QFETCH(int, readEveryUs);
    const LinePacer::Clock::time_point start{};
    LinePacer pacer(baud, start);
    const double rate = baud / 10.0;
    const double slice = std::max(1.0, rate * 0.004);
    double taken = 0;
    auto now = start;
    for (int second = 1; second <= 10; ++second) {
        const auto end = start + std::chrono::seconds(second);
        while (now < end) {
            now += std::chrono::microseconds(readEveryUs);
            if (pacer.waitTime(now) == LinePacer::Clock::duration::zero()) {
                const std::size_t allowed = pacer.allowance(now);
                QVERIFY(allowed > 0);
                pacer.consumed(allowed);
                taken += static_cast<double>(allowed);
            }
        }
        const double line = rate * std::chrono::duration<double>(now - start).count();
        const double firstWait = rate * readEveryUs / 1e6;
        QVERIFY2(taken <= line + slice + 1 && taken >= line - firstWait - slice - 1,
                 qPrintable(QStringLiteral("after %1 s: %2 bytes taken, the line carries %3")
                                .arg(second)
                                .arg(taken)
                                .arg(line)));
    }
}

// A line that has been idle gives one slice at once, not the idle time's worth; a reader that
// was away while data waited catches up at most a quarter of a second.
void TestUnitSim::pacerAfterIdle() {
    const LinePacer::Clock::time_point start{};
    LinePacer pacer(921600, start);
    const std::size_t slice = pacer.allowance(start);
    QCOMPARE(slice, std::size_t(368)); // 4 ms at 92160 bytes/s
    pacer.consumed(10);
    pacer.idle(start + 5s); // the reader waited for data until then
    QCOMPARE(pacer.allowance(start + 5s), slice);
    pacer.consumed(slice);
    QVERIFY(pacer.waitTime(start + 5s) > 3ms && pacer.waitTime(start + 5s) <= 4ms);
    QCOMPARE(pacer.allowance(start + 5s), std::size_t(0));
    // Data waiting all along, reader back after 2 s: 250 ms of line time.
    QCOMPARE(pacer.allowance(start + 7s), std::size_t(23040));
    pacer.consumed(4096);
    QCOMPARE(pacer.allowance(start + 7s), std::size_t(23040 - 4096));
    // Unpaced: everything.
    LinePacer unpaced(0, start);
    QCOMPARE(unpaced.allowance(start), std::numeric_limits<std::size_t>::max());
    QCOMPARE(unpaced.waitTime(start), LinePacer::Clock::duration::zero());
}

void TestUnitSim::serialNumbers_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("serials");
    QTest::newRow("zero-padded") << "SN0001" << QStringList{"SN0001", "SN0002", "SN0003"};
    QTest::newRow("width grows") << "A-98" << QStringList{"A-98", "A-99", "A-100"};
    QTest::newRow("digits only") << "0009" << QStringList{"0009", "0010", "0011"};
}

void TestUnitSim::serialNumbers() {
    QFETCH(QString, first);
    QFETCH(QStringList, serials);
    const flash::sim::ParseResult parsed =
        flash::sim::parseOptions({"--serial", "SN=" + first.toStdString(), "--reply", "SN=x"});
    QVERIFY(parsed.options);
    for (int unit = 1; unit <= serials.size(); ++unit) {
        const flash::sim::UnitConfig config = flash::sim::unitConfigFor(*parsed.options, unit);
        QCOMPARE(config.replies.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(config.replies[0].answer), serials[unit - 1]);
    }
}

// Three units in a row on a link: none before the first arrives, each leaves after its upload
// (the link goes, the reader sees the line end), and the next has the next serial number.
void TestUnitSim::unitsComeAndGo() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("by-id-unit");
    const QString out = dir.filePath("images");
    QProcess sim;
    sim.start(FLASH_UNIT_SIM_PATH, {"--link", link, "--out", out, "--program-ms", "20",
                                    "--appear-after", "500", "--leave-after-upload", "0", "--units",
                                    "3", "--come-back-after", "300", "--serial", "SN=SN0001"});
    QVERIFY(sim.waitForStarted(5000));
    QTest::qWait(200);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!sim.canReadLine());

    const QString device = QString::fromLatin1(readLine(sim));
    QVERIFY2(device.startsWith("/dev/"), qPrintable(device));
    for (int unit = 1; unit <= 3; ++unit) {
        const QString serial = QStringLiteral("SN000%1").arg(unit);
        const QString arrived = expectArrival(sim, unit, serial);
        QVERIFY(!arrived.isEmpty());
        QCOMPARE(QFileInfo(link).symLinkTarget(), arrived);
        const int fd = openRaw(link);
        QVERIFY(fd >= 0);
        QVERIFY(writeAll(fd, "SN\r"));
        QCOMPARE(readUntil(fd, endsWith('#')), "SN\r\n" + serial.toLatin1() + "\r\n#");
        QVERIFY(writeAll(fd, "LOADR\r"));
        QCOMPARE(readUntil(fd, endsWith('>')), QByteArray("LOADR\r\nLOADER\r\n>"));
        const QByteArray head = header(image(unit), "V1");
        QVERIFY(writeAll(fd, head + image(unit)));
        QCOMPARE(readUntil(fd, endsWith('>')), head.chopped(1) + "\r\n\r\n>");
        bool ended = false;
        QCOMPARE(readToEnd(fd, ended), QByteArray());
        QVERIFY(ended);
        ::close(fd);

        const QString file = QDir(out).filePath(QStringLiteral("image-00%1.bin").arg(unit));
        QCOMPARE(QString::fromLatin1(readLine(sim)),
                 QStringLiteral("receiving upload %1 size=700").arg(unit));
        const QString upload = QString::fromLatin1(readLine(sim));
        QVERIFY2(upload.startsWith(QStringLiteral("upload %1 ").arg(unit)) &&
                     upload.contains(" ok ") && upload.endsWith("file=" + file),
                 qPrintable(upload));
        QCOMPARE(QString::fromLatin1(readLine(sim)), QStringLiteral("unit %1 left").arg(unit));
        QVERIFY(!QFileInfo(link).isSymLink());
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), image(unit));
    }
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestUnitSim::failingUnitBetweenGoodOnes_data() {
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("faultLine"); // the line between "receiving" and "left"
    QTest::newRow("hangs up mid-upload")
        << QStringList{"--hangup-after", "100"} << "hangup after 100";
    QTest::newRow("rejects the checksum") << QStringList{"--bad-checksum"} << " bad ";
}

// --faulty-every 2: the second of three units has the fault, the others are sound; each leaves
// and the next one comes.
void TestUnitSim::failingUnitBetweenGoodOnes() {
    QFETCH(QStringList, fault);
    QFETCH(QString, faultLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");
    QProcess sim;
    sim.start(FLASH_UNIT_SIM_PATH,
              QStringList{"--link", link, "--program-ms", "20", "--leave-after-upload", "1000",
                          "--units", "3", "--come-back-after", "100", "--faulty-every", "2",
                          "--upload-status", "STATUS"} +
                  fault);
    QVERIFY(sim.waitForStarted(5000));
    QVERIFY(readLine(sim).startsWith("/dev/"));
    for (int unit = 1; unit <= 3; ++unit) {
        QVERIFY(!expectArrival(sim, unit, "-").isEmpty());
        const int fd = openRaw(link);
        QVERIFY(fd >= 0);
        QVERIFY(writeAll(fd, "STATUS\rLOADR\r"));
        QCOMPARE(readUntil(fd, endsWith('>')),
                 QByteArray("STATUS\r\nno upload\r\n#LOADR\r\nLOADER\r\n>"));
        const QByteArray head = header(image(unit), "V1");
        QVERIFY(writeAll(fd, head + image(unit)));
        const bool hangsUp = unit == 2 && faultLine.startsWith("hangup");
        bool ended = false;
        if (hangsUp) {
            QCOMPARE(readToEnd(fd, ended), head.chopped(1) + "\r\n");
        } else {
            QCOMPARE(readUntil(fd, endsWith('>')), head.chopped(1) + "\r\n\r\n>");
            QVERIFY(writeAll(fd, "STATUS\r"));
            const QByteArray verdict = unit == 2 ? "upload bad" : "upload ok";
            QCOMPARE(readUntil(fd, endsWith('>')), "STATUS\r\n" + verdict + "\r\n>");
            QCOMPARE(readToEnd(fd, ended), QByteArray());
        }
        QVERIFY(ended);
        ::close(fd);
        QCOMPARE(QString::fromLatin1(readLine(sim)),
                 QStringLiteral("receiving upload %1 size=700").arg(unit));
        const QString line = QString::fromLatin1(readLine(sim));
        QVERIFY2(unit == 2 ? line.contains(faultLine) : line.contains(" ok "), qPrintable(line));
        QCOMPARE(QString::fromLatin1(readLine(sim)), QStringLiteral("unit %1 left").arg(unit));
    }
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
}

// On a fixed line the device stays: a unit that is not there reads and never answers.
void TestUnitSim::fixedLineUnitsAnswerOrNot() {
    QProcess sim;
    sim.start(FLASH_UNIT_SIM_PATH,
              {"--fixed-line", "--appear-after", "600", "--units", "2", "--come-back-after", "600",
               "--leave-after-upload", "0", "--program-ms", "20", "--serial", "SN=SN0001"});
    QVERIFY(sim.waitForStarted(5000));
    const QString device = QString::fromLatin1(readLine(sim, 1000));
    QVERIFY2(device.startsWith("/dev/"), qPrintable(device));
    const int fd = openRaw(device);
    QVERIFY(fd >= 0);
    QVERIFY(writeAll(fd, "\r"));
    QVERIFY(staysSilent(fd, 200));

    QCOMPARE(expectArrival(sim, 1, "SN0001"), device);
    QVERIFY(writeAll(fd, "\r"));
    QCOMPARE(readUntil(fd, endsWith('#')), QByteArray("\r\n#"));
    QVERIFY(writeAll(fd, "LOADR\r"));
    QCOMPARE(readUntil(fd, endsWith('>')), QByteArray("LOADR\r\nLOADER\r\n>"));
    const QByteArray head = header(image(1), "V1");
    QVERIFY(writeAll(fd, head + image(1)));
    QCOMPARE(readUntil(fd, endsWith('>')), head.chopped(1) + "\r\n\r\n>");
    QVERIFY(readLine(sim).startsWith("receiving upload 1"));
    QVERIFY(readLine(sim).startsWith("upload 1 "));
    QCOMPARE(readLine(sim), QByteArray("unit 1 left"));
    QVERIFY(writeAll(fd, "\r"));
    QVERIFY(staysSilent(fd, 200));

    QCOMPARE(expectArrival(sim, 2, "SN0002"), device);
    QVERIFY(writeAll(fd, "SN\r"));
    QCOMPARE(readUntil(fd, endsWith('#')), QByteArray("SN\r\nSN0002\r\n#"));
    ::close(fd);
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}
