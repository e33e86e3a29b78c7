// The serial device's lock end to end: a port in use is refused with its holder named, a runner
// killed while it holds the port leaves nothing that keeps the next one out (no lock file, no
// exclusive use; the same user or another), a lock file is a lock only while its program lives,
// and the line's settings reach the device.

#include "EngineFixture.h"
#include "PtyPair.h"
#include "TestPorts.h"
#include "link/ComPort.h"
#include "link/SerialLine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

namespace {

// Runs as uid `uid` through setpriv; -1 runs as this process's user.
QStringList asUser(int uid, const QStringList& arguments) {
    if (uid < 0)
        return arguments;
    const QString id = QString::number(uid);
    return QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups"} + arguments;
}

bool canSwitchUsers() {
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

CliRun probe(const QString& device, const QString& dir, int uid = -1) {
    QProcess p;
    p.setProcessEnvironment(portEnvironment());
    p.setWorkingDirectory(dir);
    const QStringList arguments{QStringLiteral(FLASH_LOADER_CLI_PATH), "--port", device, "--probe"};
    if (uid < 0)
        p.start(arguments.first(), arguments.mid(1));
    else
        p.start(QStringLiteral("setpriv"), asUser(uid, arguments));
    CliRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A runner that opens the device and then waits 30 s; started once it holds the lock.
bool startHolder(QProcess& runner, const QString& device, const QString& dir, int uid = -1) {
    const QString script = writeTestFile(dir + QStringLiteral("/wait.sld"), "_DY 30000\n");
    ::chmod(QFile::encodeName(script).constData(), 0644);
    runner.setProcessEnvironment(portEnvironment());
    runner.setWorkingDirectory(dir);
    const QStringList arguments{QStringLiteral(FLASH_LOADER_CLI_PATH), "--port", device, script};
    if (uid < 0)
        runner.start(arguments.first(), arguments.mid(1));
    else
        runner.start(QStringLiteral("setpriv"), asUser(uid, arguments));
    if (!runner.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(20000);
    while (deviceUnlocked(device) && runner.state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(20);
    return !deviceUnlocked(device) && runner.state() == QProcess::Running;
}

// The name of the lock file other serial programs make for the device.
QString lockFileName(const QString& device) {
    QString name = device;
    name.remove(0, 5).replace(QLatin1Char('/'), QLatin1Char('_')); // "/dev/pts/3" -> "pts_3"
    return QStringLiteral("LCK..") + name;
}

bool exclusiveUse(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = 1;
    if (fd >= 0)
        ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    return exclusive != 0;
}

// A folder every user may enter, for runners of other users.
struct OpenDir {
    QTemporaryDir dir;
    OpenDir() { ::chmod(QFile::encodeName(dir.path()).constData(), 0755); }
    QString path() const { return dir.path(); }
};

} // namespace

class tst_serialline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void heldPortNamesItsHolder_data();
    void heldPortNamesItsHolder();
    void killedRunnerLeavesThePortFree_data();
    void killedRunnerLeavesThePortFree();
    void lockFileIsALockWhileItsProgramLives_data();
    void lockFileIsALockWhileItsProgramLives();
    void exclusiveUseLeftBehindIsCleared();
    void settingsReachTheDevice_data();
    void settingsReachTheDevice();
    void framingsOpenOnARawPseudoTerminal_data();
    void framingsOpenOnARawPseudoTerminal();
    void refusedSettingsAreNamed_data();
    void refusedSettingsAreNamed();
};

void tst_serialline::heldPortNamesItsHolder_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the same name") << false;
    QTest::newRow("through a link") << true;
}

void tst_serialline::heldPortNamesItsHolder() {
    // A second runner on a port in use is told who has it, not to look at its permissions.
    QFETCH(bool, throughLink);
    SimUnit sim;
    QVERIFY(sim.start());
    OpenDir dir;
    QProcess first;
    QVERIFY(startHolder(first, sim.device(), dir.path()));
    QString name = sim.device();
    if (throughLink) {
        name = dir.path() + QStringLiteral("/by-id-link");
        QVERIFY(QFile::link(sim.device(), name));
    }
    const CliRun second = probe(name, dir.path());
    const qint64 holder = first.processId();
    first.kill();
    first.waitForFinished(5000);
    const QByteArray all = second.out + second.err;
    QVERIFY2(second.exitCode == 3, all.constData());
    const QByteArray reason = "Reason: " + QFile::encodeName(name) +
                              ": Device or resource busy (in use by flash-loader-cli, process " +
                              QByteArray::number(holder) + ")\n";
    QVERIFY2(all.contains(reason), all.constData());
}

void tst_serialline::killedRunnerLeavesThePortFree_data() {
    QTest::addColumn<int>("killedUid");
    QTest::addColumn<int>("nextUid");
    // Root may open a device set for exclusive use; other users may not.
    QTest::newRow("the same user") << 65534 << 65534;
    QTest::newRow("another user") << 65534 << 65533;
    QTest::newRow("this user") << -1 << -1;
}

void tst_serialline::killedRunnerLeavesThePortFree() {
    QFETCH(int, killedUid);
    QFETCH(int, nextUid);
    if ((killedUid >= 0 || nextUid >= 0) && !canSwitchUsers())
        QSKIP("needs root and setpriv to run the runners as other users");
    SimUnit sim;
    QVERIFY(sim.start());
    ::chmod(QFile::encodeName(sim.device()).constData(), 0666);
    OpenDir dir;
    QProcess killed;
    QVERIFY(startHolder(killed, sim.device(), dir.path(), killedUid));
    const qint64 killedPid = killed.processId();
    ::kill(pid_t(killedPid), SIGKILL);
    QVERIFY(killed.waitForFinished(5000));

    // Nothing of the killed runner is left: its lock went with it, no lock file names it, the
    // terminal is not set for exclusive use.
    QVERIFY(deviceUnlocked(sim.device()));
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        QFile file(QString::fromLatin1(folder) + '/' + lockFileName(sim.device()));
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        QVERIFY2(text.split('\n').value(0).trimmed().toLongLong() != killedPid,
                 qPrintable(file.fileName()));
    }
    QVERIFY(!exclusiveUse(sim.device()));
    const CliRun next = probe(sim.device(), dir.path(), nextUid);
    const QByteArray all = next.out + next.err;
    QVERIFY2(next.exitCode == 0, all.constData());
    QVERIFY2(all.contains("Unit found on COM1"), all.constData());
}

void tst_serialline::lockFileIsALockWhileItsProgramLives_data() {
    QTest::addColumn<bool>("live");
    QTest::newRow("of a program that has ended") << false;
    QTest::newRow("of a live program that has the device open") << true;
}

void tst_serialline::lockFileIsALockWhileItsProgramLives() {
    // A program that marks the device only by a lock file (no flock) is respected while it
    // lives; the file it leaves when it ends (owned by another user, so that it cannot be
    // removed) never blocks the port.
    QFETCH(bool, live);
    const QString folder = QStringLiteral("/run/lock");
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        QSKIP("needs a writable /run/lock");
    SimUnit sim;
    QVERIFY(sim.start());
    ::chmod(QFile::encodeName(sim.device()).constData(), 0666);
    OpenDir dir;
    QProcess other;
    other.start(QStringLiteral("/bin/sh"), {"-c", "exec 3<>\"$0\"; exec sleep 30", sim.device()});
    QVERIFY(other.waitForStarted(5000));
    QTest::qWait(200); // the shell has opened the device and become sleep
    const qint64 pid = other.processId();
    if (!live) {
        other.kill();
        QVERIFY(other.waitForFinished(5000));
    }
    const QString lockFile = folder + '/' + lockFileName(sim.device());
    QVERIFY(
        !writeTestFile(lockFile, QByteArray::number(pid).rightJustified(10, ' ') + '\n').isEmpty());
    const bool asOther = canSwitchUsers();
    if (asOther)
        QCOMPARE(::chown(QFile::encodeName(lockFile).constData(), 65533, 65533), 0);
    const CliRun run = probe(sim.device(), dir.path(), asOther ? 65534 : -1);
    QFile::remove(lockFile);
    other.kill();
    other.waitForFinished(5000);
    const QByteArray all = run.out + run.err;
    if (!live) {
        QVERIFY2(run.exitCode == 0, all.constData());
        return;
    }
    QVERIFY2(run.exitCode == 3, all.constData());
    const QByteArray reason = "Device or resource busy (in use by sleep, process " +
                              QByteArray::number(pid) + ", whose lock file is " +
                              QFile::encodeName(lockFile) + ")\n";
    QVERIFY2(all.contains(reason), all.constData());
}

void tst_serialline::exclusiveUseLeftBehindIsCleared() {
    // A program that set the terminal for exclusive use ended while the other side stayed
    // open: other users are refused with the cause named, until a runner that may open it
    // (root) has used the port.
    if (!canSwitchUsers())
        QSKIP("needs root and setpriv to run the runner as another user");
    SimUnit sim;
    QVERIFY(sim.start());
    ::chmod(QFile::encodeName(sim.device()).constData(), 0666);
    OpenDir dir;
    const int fd = ::open(QFile::encodeName(sim.device()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(fd >= 0);
    QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
    ::close(fd);
    const CliRun refused = probe(sim.device(), dir.path(), 65534);
    QVERIFY2(refused.exitCode == 3, refused.out.constData());
    QVERIFY2(refused.out.contains(": Device or resource busy (left set for exclusive use by a "
                                  "program that has ended)\n"),
             refused.out.constData());
    QCOMPARE(probe(sim.device(), dir.path()).exitCode, 0);
    QVERIFY(!exclusiveUse(sim.device()));
    QCOMPARE(probe(sim.device(), dir.path(), 65534).exitCode, 0);
}

void tst_serialline::settingsReachTheDevice_data() {
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    // The parity kind and stop bits of c_cflag (a pseudo-terminal keeps 8 bits without parity
    // whatever it is told).
    QTest::addColumn<uint>("flags");
    QTest::newRow("8N1") << 0 << 8 << 1 << 0u;
    QTest::newRow("7O2") << 1 << 7 << 2 << uint(PARODD | CSTOPB);
    QTest::newRow("7E1") << 2 << 7 << 1 << 0u;
    QTest::newRow("8M1") << 3 << 8 << 1 << uint(CMSPAR | PARODD);
    QTest::newRow("8S2") << 4 << 8 << 2 << uint(CMSPAR | CSTOPB);
}

void tst_serialline::settingsReachTheDevice() {
    // Raw bytes with the RTS/CTS handshake, the rate and framing asked for (also a rate changed
    // on the open port), and the device's own settings back once the port closes.
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(uint, flags);
    PtyPair pty;
    QVERIFY(pty.open());
    const int look = ::open(QFile::encodeName(pty.device()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(look >= 0);
    termios before{};
    QCOMPARE(::tcgetattr(look, &before), 0);
    testPorts().set(3, pty.device());
    {
        ComPort port(testPorts());
        port.setComNumber(3);
        port.setBaud(9600);
        port.setDataBits(dataBits);
        port.setParity(static_cast<Parity>(parity));
        port.setStopBits(stopBits);
        QVERIFY2(port.open(), qPrintable(port.errorString()));
        termios t{};
        QCOMPARE(::tcgetattr(look, &t), 0);
        QCOMPARE(::cfgetospeed(&t), speed_t(B9600));
        QCOMPARE(uint(t.c_cflag & (PARODD | CMSPAR | CSTOPB)), flags);
        QCOMPARE(uint(t.c_cflag & (CRTSCTS | CLOCAL | CREAD)), uint(CRTSCTS | CLOCAL | CREAD));
        QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG)), 0u);
        QCOMPARE(uint(t.c_oflag & OPOST), 0u);
        QVERIFY(port.setBaud(115200));
        QCOMPARE(::tcgetattr(look, &t), 0);
        QCOMPARE(::cfgetospeed(&t), speed_t(B115200));
        // The rates of today's adapters reach the device; one it has no speed for is refused,
        // and the port keeps the rate it had.
        QVERIFY(port.setBaud(921600));
        QCOMPARE(::tcgetattr(look, &t), 0);
        QCOMPARE(::cfgetospeed(&t), speed_t(B921600));
        QVERIFY(port.setBaud(4000000));
        QVERIFY(!port.setBaud(123456));
        QCOMPARE(port.baud(), 4000000);
        QCOMPARE(::tcgetattr(look, &t), 0);
        QCOMPARE(::cfgetospeed(&t), speed_t(B4000000));
        port.close();
        // Opening at a rate the device does not take fails with the reason.
        port.setBaud(123456);
        QVERIFY(!port.open());
        QVERIFY2(port.errorString().contains(QLatin1String("does not take 123456 baud")),
                 qPrintable(port.errorString()));
    }
    termios after{};
    QCOMPARE(::tcgetattr(look, &after), 0);
    ::close(look);
    testPorts().set(3, QString::fromLatin1(kNoDevice));
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
}

void tst_serialline::framingsOpenOnARawPseudoTerminal_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<uint>("speed");
    // 38400 baud is the rate a new pseudo-terminal has: then only the framing is asked to change.
    QTest::newRow("38400 7N1") << 38400 << 7 << 0 << 1 << uint(B38400);
    QTest::newRow("38400 8E1") << 38400 << 8 << 2 << 1 << uint(B38400);
    QTest::newRow("38400 7O2") << 38400 << 7 << 1 << 2 << uint(B38400);
    QTest::newRow("38400 5S1") << 38400 << 5 << 4 << 1 << uint(B38400);
    QTest::newRow("38400 8N1") << 38400 << 8 << 0 << 1 << uint(B38400);
    QTest::newRow("9600 7E1") << 9600 << 7 << 2 << 1 << uint(B9600);
    QTest::newRow("115200 6M2") << 115200 << 6 << 3 << 2 << uint(B115200);
    QTest::newRow("921600 8N2") << 921600 << 8 << 0 << 2 << uint(B921600);
}

void tst_serialline::framingsOpenOnARawPseudoTerminal() {
    // A pseudo-terminal keeps 8 data bits without parity whatever it is told: the port opens
    // with any framing, at a rate the device has already as well, and the rate, the stop bits
    // and the handshake it keeps reach it. Setting the same framing again is no refusal.
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(uint, speed);
    PtyPair pty;
    QVERIFY(pty.open(true)); // the far end is kept open in raw mode
    termios raw{};
    QCOMPARE(::tcgetattr(pty.master(), &raw), 0);
    ::cfmakeraw(&raw);
    QCOMPARE(::tcsetattr(pty.master(), TCSANOW, &raw), 0);
    testPorts().set(3, pty.device());
    ComPort port(testPorts());
    port.setComNumber(3);
    port.setBaud(baud);
    port.setDataBits(dataBits);
    port.setParity(static_cast<Parity>(parity));
    port.setStopBits(stopBits);
    const bool opened = port.open();
    testPorts().set(3, QString::fromLatin1(kNoDevice));
    QVERIFY2(opened, qPrintable(port.errorString()));
    termios t{};
    QCOMPARE(::tcgetattr(pty.slave(), &t), 0);
    QCOMPARE(uint(::cfgetospeed(&t)), speed);
    QCOMPARE(bool(t.c_cflag & CSTOPB), stopBits == 2);
    QVERIFY(t.c_cflag & CRTSCTS);
    QVERIFY(port.setBaud(baud));
    port.setDataBits(dataBits);
    QVERIFY(port.isOpen());
    QCOMPARE(port.baud(), baud);
}

void tst_serialline::refusedSettingsAreNamed_data() {
    // What the device has after it was given 38400 baud, 7 data bits, even parity, 2 stop bits
    // and the handshake; what a message names of it on a serial device and on a
    // pseudo-terminal (which always has 8 data bits without parity).
    QTest::addColumn<uint>("speed");
    QTest::addColumn<uint>("cflag");
    QTest::addColumn<QStringList>("onDevice");
    QTest::addColumn<QStringList>("onPseudoTerminal");
    const uint asked = CS7 | PARENB | CSTOPB | CRTSCTS;
    QTest::newRow("all taken") << uint(B38400) << asked << QStringList() << QStringList();
    QTest::newRow("8 bits without parity")
        << uint(B38400) << uint(CS8 | CSTOPB | CRTSCTS) << QStringList{"7 data bits", "even parity"}
        << QStringList();
    QTest::newRow("odd parity") << uint(B38400) << uint(CS7 | PARENB | PARODD | CSTOPB | CRTSCTS)
                                << QStringList{"even parity"} << QStringList();
    QTest::newRow("the old rate") << uint(B9600) << asked << QStringList{"38400 baud"}
                                  << QStringList{"38400 baud"};
    QTest::newRow("1 stop bit, no handshake")
        << uint(B38400) << uint(CS8)
        << QStringList{"7 data bits", "even parity", "2 stop bits", "the RTS/CTS handshake"}
        << QStringList{"2 stop bits", "the RTS/CTS handshake"};
}

void tst_serialline::refusedSettingsAreNamed() {
    QFETCH(uint, speed);
    QFETCH(uint, cflag);
    QFETCH(QStringList, onDevice);
    QFETCH(QStringList, onPseudoTerminal);
    termios wanted{};
    wanted.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
    ::cfsetospeed(&wanted, B38400);
    termios now{};
    now.c_cflag = cflag;
    ::cfsetospeed(&now, speed_t(speed));
    QCOMPARE(refusedSettings(wanted, now, false), onDevice);
    QCOMPARE(refusedSettings(wanted, now, true), onPseudoTerminal);
}

QTEST_GUILESS_MAIN(tst_serialline)
#include "tst_serialline.moc"
