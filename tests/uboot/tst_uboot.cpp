// The U-Boot example of examples/u-boot/ against a real U-Boot: QEMU's "virt" board boots
// Debian's u-boot-qemu build with its console on a pseudo-terminal, flash-loader-cli runs
// uboot.sld there, and U-Boot's crc32 over the loaded RAM must equal the image's CRC-32.
// The same U-Boot also shows the reply rules that the README describes for such a monitor.
//
// Without qemu-system-arm or the U-Boot image the suite exits with status 77, which CTest
// reports as skipped (the reason is printed).

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kSkipStatus = 77;
const QString kExampleDir = QStringLiteral(FLASH_UBOOT_EXAMPLE_DIR);
const QByteArray kLoadAddress = "40200000"; // where the records of app.srec put the image

QString ubootImage() {
    const QString configured = qEnvironmentVariable("FLASH_UBOOT_BIN");
    return configured.isEmpty() ? QStringLiteral("/usr/lib/u-boot/qemu_arm/u-boot.bin")
                                : configured;
}

QString qemuProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("qemu-system-arm"));
}

// A child that outlives this test (a crash, a CTest time-out) would keep QEMU running: the
// kernel ends it together with the test.
void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct CliResult {
    int exitCode = -1; // -1: did not end in time, -2: crashed
    QByteArray out;
    qint64 ms = 0;
};

// U-Boot under QEMU, its console on a pseudo-terminal that this test keeps open (QEMU drops
// console output while nobody holds the terminal). The test reads it only while no runner does.
class QemuUBoot {
public:
    ~QemuUBoot() { stop(); }

    bool start(QString* why) {
        qemu_.setProgram(qemuProgram());
        qemu_.setArguments({"-machine", "virt", "-m", "256", "-nographic", "-monitor", "none",
                            "-nic", "none", "-serial", "pty", "-bios", ubootImage()});
        qemu_.setProcessChannelMode(QProcess::MergedChannels);
        dieWithParent(qemu_);
        qemu_.start();
        if (!qemu_.waitForStarted(10000)) {
            *why = QStringLiteral("qemu-system-arm did not start: ") + qemu_.errorString();
            return false;
        }
        // "char device redirected to /dev/pts/N (label serial0)"
        static const QRegularExpression ptyName(QStringLiteral("(/dev/pts/[0-9]+)"));
        QByteArray said;
        QDeadlineTimer deadline(30000);
        while (device_.isEmpty() && !deadline.hasExpired() && qemu_.state() == QProcess::Running) {
            qemu_.waitForReadyRead(200);
            said += qemu_.readAll();
            const auto match = ptyName.match(QString::fromLocal8Bit(said));
            if (match.hasMatch())
                device_ = match.captured(1);
        }
        if (device_.isEmpty()) {
            *why = QStringLiteral("qemu-system-arm named no pseudo-terminal: ") +
                   QString::fromLocal8Bit(said);
            return false;
        }
        fd_ = ::open(QFile::encodeName(device_).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) {
            *why = QStringLiteral("cannot open %1: %2").arg(device_, qt_error_string(errno));
            return false;
        }
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        return true;
    }

    // Stops the autoboot count-down (any key does) and waits for the prompt "=> ". Carriage
    // returns go out every 2 s, so that a count-down missed on a slow machine still ends at
    // the prompt.
    bool waitForPrompt(int timeoutMs, QByteArray* seen) {
        QDeadlineTimer deadline(timeoutMs);
        QDeadlineTimer nextKey(0);
        while (!deadline.hasExpired()) {
            if (nextKey.hasExpired()) {
                write("\r");
                nextKey.setRemainingTime(2000);
            }
            seen->append(read(200));
            if (seen->contains("\n=> "))
                return sync();
        }
        return false;
    }

    // Runs one command line and returns what U-Boot printed up to its next prompt.
    QByteArray command(const QByteArray& line, int timeoutMs = 10000) {
        if (!sync())
            return "<U-Boot does not answer>";
        write(line + '\r');
        QByteArray seen;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && !seen.contains("\n=> "))
            seen += read(100);
        return seen;
    }

    // Waits until U-Boot has run everything it was given (a script may leave a command
    // running): an echo of a fresh mark must come back, followed by the prompt. The line goes
    // out again every 3 s, since a running "sleep" swallows what is typed meanwhile.
    bool sync() {
        const QByteArray mark = "SYNC-" + QByteArray::number(++marks_);
        QByteArray seen;
        QDeadlineTimer deadline(30000);
        QDeadlineTimer again(0);
        while (!deadline.hasExpired()) {
            if (again.hasExpired()) {
                write("echo " + mark + '\r');
                again.setRemainingTime(3000);
            }
            seen += read(100);
            if (seen.contains("\n" + mark + "\r\n=> "))
                return true;
        }
        return false;
    }

    const QString& device() const { return device_; }

    void stop() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (qemu_.state() != QProcess::NotRunning) {
            qemu_.kill();
            qemu_.waitForFinished(10000);
        }
    }

private:
    void write(const QByteArray& bytes) {
        qsizetype done = 0;
        QDeadlineTimer deadline(5000);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n =
                ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QThread::msleep(10);
        }
    }

    QByteArray read(int waitMs) {
        QByteArray got;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            got.append(buffer, n);
        return got;
    }

    QProcess qemu_;
    QString device_;
    int fd_ = -1;
    int marks_ = 0;
};

} // namespace

class TestUBoot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void srecIsMadeFromTheImage();
    void exampleUploadsThroughLoads();
    void replyRules_data();
    void replyRules();

private:
    CliResult runCli(const QString& workDir, const QString& script);

    QemuUBoot uboot_;
};

CliResult TestUBoot::runCli(const QString& workDir, const QString& script) {
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FLASHLOADER_CLOCK_SCALE"));
    // Only the unit on --port may answer.
    for (int n = 1; n <= 4; ++n)
        env.insert(QStringLiteral("FLASHLOADER_COM%1").arg(n), QStringLiteral("/nonexistent/tty"));
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(workDir);
    cli.setProcessChannelMode(QProcess::MergedChannels);
    dieWithParent(cli);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {"--port", uboot_.device(), script});
    CliResult r;
    if (!cli.waitForFinished(180000)) {
        cli.kill();
        cli.waitForFinished();
    } else {
        r.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -2;
    }
    r.ms = clock.elapsed();
    r.out = cli.readAll();
    std::printf("--- flash-loader-cli --port %s %s (exit %d, %.1f s)\n%s",
                qPrintable(uboot_.device()), qPrintable(script), r.exitCode,
                static_cast<double>(r.ms) / 1000.0, r.out.constData());
    std::fflush(stdout);
    return r;
}

void TestUBoot::initTestCase() {
    QElapsedTimer clock;
    clock.start();
    QString why;
    QVERIFY2(uboot_.start(&why), qPrintable(why));
    QByteArray seen;
    const bool up = uboot_.waitForPrompt(120000, &seen);
    QVERIFY2(up, seen.right(2000).constData());
    const QByteArray version = uboot_.command("version");
    std::printf("U-Boot on %s, prompt after %.1f s:%s\n", qPrintable(uboot_.device()),
                static_cast<double>(clock.elapsed()) / 1000.0, version.constData());
    std::fflush(stdout);
}

void TestUBoot::cleanupTestCase() {
    uboot_.stop();
}

// app.srec is what make-srec.sh makes of app.bin today: records that end in LF alone.
void TestUBoot::srecIsMadeFromTheImage() {
    if (QStandardPaths::findExecutable(QStringLiteral("objcopy")).isEmpty())
        QSKIP("objcopy (binutils) is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("app.srec"));
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("sh"), {kExampleDir + QStringLiteral("/make-srec.sh"),
                                      kExampleDir + QStringLiteral("/app.bin"), made});
    QVERIFY(make.waitForFinished(30000));
    QVERIFY2(make.exitCode() == 0, make.readAll().constData());
    const QByteArray shipped = readFile(kExampleDir + QStringLiteral("/app.srec"));
    QVERIFY(!shipped.isEmpty());
    QVERIFY(!shipped.contains('\r'));
    QVERIFY2(readFile(made) == shipped, "examples/u-boot/app.srec is stale: run make-srec.sh");
}

void TestUBoot::exampleUploadsThroughLoads() {
    const QByteArray image = readFile(kExampleDir + QStringLiteral("/app.bin"));
    QVERIFY(!image.isEmpty());
    // The settings file is read from the working directory: the example's own folder.
    const CliResult run = runCli(kExampleDir, QStringLiteral("uboot.sld"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Uploading app.srec"));
    QVERIFY(run.out.contains("Status: SUCCESS. Reading script file complete"));
    QVERIFY(!run.out.contains("Error!"));

    const QByteArray expected = QByteArray::number(crc32(image), 16).rightJustified(8, '0');
    const QByteArray line = "crc32 " + kLoadAddress + ' ' + QByteArray::number(image.size(), 16);
    const QByteArray answer = uboot_.command(line);
    std::printf("%s\nexpected CRC-32 of app.bin: %s\n", answer.constData(), expected.constData());
    std::fflush(stdout);
    static const QRegularExpression value(QStringLiteral("==> ([0-9a-f]{8})"));
    const auto match = value.match(QString::fromLatin1(answer));
    QVERIFY2(match.hasMatch(), answer.constData());
    QCOMPARE(match.captured(1).toLatin1(), expected);
}

// Each row runs a script after "_TC "echo^M"" with the example's settings; the messages of its
// _DM lines tell which comparisons found their text.
void TestUBoot::replyRules_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("shown");
    QTest::addColumn<QByteArrayList>("notShown");

    // "\r\nhi\r\n=> ": the prompt stands at position 7, before position 10, so it is data.
    QTest::newRow("a reply under 10 characters times out")
        << QByteArray("_QC \"echo hi\"\n_DM \"kept: hi\"\n") << 1
        << QByteArrayList{"Message: Timeout error!"} << QByteArrayList{"kept: hi"};
    // The '>' after "0123456789" ends the reply; what U-Boot prints 2 s later is not in it.
    QTest::newRow("a '>' in the output ends the reply")
        << QByteArray("_QC \"echo \"0123456789>\"; sleep 2; echo LATER-LINE\"\n"
                      "_CS \"0123456789\" _DM \"kept: before\"\n"
                      "_CS \"LATER-LINE\" _DM \"kept: later\"\n")
        << 0 << QByteArrayList{"kept: before"} << QByteArrayList{"kept: later"};
    // md.l moves on by one word each time it repeats: the lone CR of _TC "^M" repeated it, so
    // the lone CR of _QC "" shows the third word.
    QTest::newRow("a lone CR repeats the last command")
        << QByteArray("_QC \"md.l 40300000 1\"\n_TC \"^M\"\n_QC \"\"\n"
                      "_CS \"40300008:\" _DM \"kept: third word\"\n")
        << 0 << QByteArrayList{"kept: third word"} << QByteArrayList{};
}

void TestUBoot::replyRules() {
    QFETCH(QByteArray, lines);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, shown);
    QFETCH(QByteArrayList, notShown);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(kExampleDir + QStringLiteral("/LoaderDefault.ini"),
                        dir.filePath(QStringLiteral("LoaderDefault.ini"))));
    QFile script(dir.filePath(QStringLiteral("rule.sld")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("_TC \"echo^M\"\n" + lines);
    script.close();

    const CliResult run = runCli(dir.path(), script.fileName());
    // What the script left running ends before the next row.
    QVERIFY2(uboot_.sync(), "U-Boot does not answer after the script");
    QCOMPARE(run.exitCode, exitCode);
    for (const QByteArray& text : shown)
        QVERIFY2(run.out.contains(text), text.constData());
    for (const QByteArray& text : notShown)
        QVERIFY2(!run.out.contains(text), text.constData());
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString missing;
    if (qemuProgram().isEmpty())
        missing = QStringLiteral("qemu-system-arm is not installed (Debian: qemu-system-arm)");
    else if (!QFile::exists(ubootImage()))
        missing = ubootImage() +
                  QStringLiteral(" is missing (Debian: u-boot-qemu; or set FLASH_UBOOT_BIN)");
    if (!missing.isEmpty()) {
        std::printf("SKIP: %s\n", qPrintable(missing));
        return kSkipStatus;
    }
    TestUBoot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uboot.moc"
