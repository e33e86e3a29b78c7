// Tests of flash-unit-sim: the unit's line state machine and an end-to-end run on a pty.
#include "UnitSimTest.h"

#include "sim/UnitCore.h"
#include "sim/UnitOptions.h"
#include "sim/UnitUpload.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using flash::sim::UnitCore;

namespace {

// Runs the arguments through the simulator's own option parser, so the tables can describe a unit
// by its command line. A parse error is a mistake in the test itself and ends the whole run
// through qFatal.
flash::sim::UnitConfig configFrom(const QStringList& args) {
    std::vector<std::string> list;
    for (const QString& arg : args) {
        list.push_back(arg.toStdString());
    }
    const flash::sim::ParseResult parsed = flash::sim::parseOptions(list);
    if (!parsed.options) {
        qFatal("bad test options: %s", parsed.error.c_str());
    }
    return parsed.options->unit;
}

} // namespace

QByteArray header(const QByteArray& data, const QByteArray& version, int checksumDelta) {

    // The cast brings the sum back to 16 bits after the delta is added, so 0xffff with a delta of
    // 1 becomes 0. A delta other than 0 is how the tables produce an upload with a bad checksum.
    const auto sum = static_cast<std::uint16_t>(
        flash::sim::byteSum16(std::string_view(data.constData(), data.size())) + checksumDelta);
    return "LF 0x8000 " + QByteArray::number(data.size()) + ' ' + QByteArray::number(sum, 16) +
           ' ' + version + '\r';
}

namespace {

// What one pass of drive() has seen. `uploads` and `images` are filled together, so the same index
// means the same upload.
struct Run {
    QByteArray output;
    QStringList uploads;
    QByteArrayList images;
    UnitCore::State state = UnitCore::State::Line;
};

// Feeds `input` in pieces of `chunk` bytes; programming ends as soon as the unit enters it, a
// reset or a reboot's stages once all input has been offered (a resetting or rebooting unit
// discards what it gets).
Run drive(const flash::sim::UnitConfig& config, const QByteArray& input, qsizetype chunk) {
    UnitCore unit(config);
    Run run;
    qsizetype pos = 0;
    for (;;) {
        // Uploads are collected at the top of each pass, ahead of every exit from the loop, so one
        // completed by the last feed is still recorded. The "-" stands where the file name would
        // be, as nothing is stored here.
        for (const flash::sim::UploadResult& upload : unit.takeUploads()) {
            run.uploads << QString::fromStdString(flash::sim::formatUploadLine(upload, "-"));
            run.images << QByteArray::fromStdString(upload.data);
        }
        if (unit.state() == UnitCore::State::Programming) {
            // No timer runs here, so the loop itself ends the programming time. Going round again
            // picks up whatever this step has produced.
            unit.finishProgramming();
            continue;
        }
        // Waiting for the end of the input matters: ending the reset earlier would let the unit
        // answer bytes that the tables expect to be lost.
        if (unit.state() == UnitCore::State::Resetting && pos >= input.size()) {
            unit.finishReset();
            continue;
        }
        // One call ends one stage; the loop comes back here for as long as the unit is still
        // booting.
        if (unit.state() == UnitCore::State::Booting && pos >= input.size()) {
            unit.finishBootStage();
            continue;
        }
        if (pos >= input.size() || !unit.acceptsInput()) {
            break;
        }
        const qsizetype n = std::min(chunk, input.size() - pos);
        const std::size_t used = unit.feed(std::string_view(input.constData() + pos, n));
        pos += static_cast<qsizetype>(used);
        // feed() may take fewer bytes than it was offered, and the remainder is offered again from
        // `pos`. If it takes none and programming is not the reason, no later pass would change
        // that, so the loop has to stop.
        if (used == 0 && unit.state() != UnitCore::State::Programming) {
            break;
        }
    }
    run.output = QByteArray::fromStdString(unit.output().takeAll());
    run.state = unit.state();
    return run;
}

} // namespace

// Reads from `fd` until `done` holds for what was read or the timeout expires.
QByteArray readUntil(int fd, const std::function<bool(const QByteArray&)>& done, int timeoutMs) {
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    // The caller gets what was read in either case and finds a timeout by comparing the bytes.
    while (!done(got) && !deadline.hasExpired()) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(deadline.remainingTime())) > 0) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // An end of file or an error, such as no data on a non-blocking device, is not
            // reported; the loop tries again until the deadline.
            if (n > 0) {
                got.append(buf, n);
            }
        }
    }
    return got;
}

// Writes in as many parts as the descriptor takes, within five seconds in all. The result is true
// only if every byte was accepted; after a false, part of the data may already have been sent.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
    while (done < data.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(fd, data.constData() + done, data.size() - done);
        if (n > 0) {
            done += n;
        } else {
            // A full buffer on a non-blocking descriptor ends up here. The wait is at most 100 ms,
            // so the deadline is looked at again soon.
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
    }
    return done == data.size();
}

int openRaw(const QString& path) {
    // O_NOCTTY keeps the device from becoming the controlling terminal of the test process. Raw
    // mode then turns off the terminal's echo and line-end translation, which would otherwise mix
    // with the echo that the unit sends itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Waits in short slices because new data need not contain a whole line. On a timeout it returns
// what there is, which may be empty or half a line. Trimming also takes white space off the front.
QByteArray readLine(QProcess& process, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired()) {
        process.waitForReadyRead(50);
    }
    return process.readLine().trimmed();
}

// `output` is everything the unit sends, its echo included: a carriage return comes back as CR LF,
// "#" is the monitor's default prompt and ">" the loader's. `uploads` and `images` hold the report
// line and the bytes of each completed upload, and `state` is where the unit ends up.
void TestUnitSim::lineMachine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("uploads");
    QTest::addColumn<QByteArrayList>("images");
    QTest::addColumn<UnitCore::State>("state");

    const QStringList none;
    // The length of 14 is spelled out because the data holds NUL bytes; read as a C string it
    // would stop after four. The line ends and prompt characters in it must pass as data and not
    // act as commands.
    const QByteArray binary("A\r\nB\0#>\x1a\xff\r\r\n\n\0", 14);
    const QByteArray bigger = binary.repeated(20);
    const QByteArray enter = "LOADR\r";
    const QByteArray entered = "LOADR\r\nLOADER\r\n>";

    QTest::newRow("empty line") << none << QByteArray("\r\r") << QByteArray("\r\n#\r\n#") << none
                                << QByteArrayList() << UnitCore::State::Line;
    QTest::newRow("echo, reply, prompt")
        << QStringList{"--reply", "VER=VERSION 1.2"} << QByteArray("VER\r")
        << QByteArray("VER\r\nVERSION 1.2\r\n#") << none << QByteArrayList()
        << UnitCore::State::Line;
    QTest::newRow("reply with ^M^J and prompt chars")
        << QStringList{"--reply", "INFO=A^M^JB # >", "--prompt", "$"} << QByteArray("INFO\r")
        << QByteArray("INFO\r\nA\r\nB # >\r\n$") << none << QByteArrayList()
        << UnitCore::State::Line;
    // The line feed is echoed after the prompt without ending a line. The upload word means
    // nothing outside the loader, so it gets the same error as any other unknown command.
    QTest::newRow("unknown command; LF ignored")
        << none << QByteArray("XYZ\r\nLF 0x0 0 0 V\r")
        << QByteArray("XYZ\r\nERROR: unknown command\r\n#\nLF 0x0 0 0 V\r\n"
                      "ERROR: unknown command\r\n#")
        << none << QByteArrayList() << UnitCore::State::Line;
    QTest::newRow("loader entry") << none << QByteArray("\rLOADR\r\rVER\r")
                                  << QByteArray("\r\n#LOADR\r\nLOADER\r\n>\r\n>VER\r\n"
                                                "ERROR: unknown command\r\n>")
                                  << none << QByteArrayList() << UnitCore::State::Line;
    QTest::newRow("no loader") << QStringList{"--no-loader"} << enter
                               << QByteArray("LOADR\r\nERROR: unknown command\r\n#") << none
                               << QByteArrayList() << UnitCore::State::Line;
    // The header is echoed but the data is not; chopped(1) removes the header's CR because the
    // echo has CR LF. The second upload declares a sum one too high, yet its 280 bytes (14 times
    // 20) are kept and the unit returns to its prompt. Field 3 of the header split at blanks is
    // the checksum.
    QTest::newRow("binary upload ok, then bad checksum")
        << QStringList{"--reply", "VER=1"}
        << enter + header(binary, "V1.0 beta") + binary + header(bigger, "V2", 1) + bigger + "VER\r"
        << entered + header(binary, "V1.0 beta").chopped(1) + "\r\n\r\n>" +
               header(bigger, "V2", 1).chopped(1) + "\r\n\r\n>VER\r\n1\r\n>"
        << QStringList{"upload 1 address=0x8000 size=14 checksum=" +
                           QString::fromLatin1(header(binary, "").split(' ').at(3)) +
                           " ok version=V1.0 beta file=-",
                       "upload 2 address=0x8000 size=280 checksum=" +
                           QString::fromLatin1(header(bigger, "", 1).split(' ').at(3)) +
                           " bad version=V2 file=-"}
        << QByteArrayList{binary, bigger} << UnitCore::State::Line;
    // With a size of 0 the upload is complete as soon as the header line ends, so the second
    // carriage return is already an empty line and gets a prompt of its own.
    QTest::newRow("size 0, empty version")
        << none << enter + "LF 0x0 0 0 \r\r" << entered + "LF 0x0 0 0 \r\n\r\n>\r\n>"
        << QStringList{"upload 1 address=0x0 size=0 checksum=0 ok version= file=-"}
        << QByteArrayList{QByteArray()} << UnitCore::State::Line;
    // Trailing characters spoil the number: "12x" is no size and "xyz" no hex checksum. No upload
    // begins, and the loader stays ready for the next line.
    QTest::newRow("bad header") << none << enter + "LF 0x8000 12x 1a V\rLF 0x8000 12 xyz V\r"
                                << entered + "LF 0x8000 12x 1a V\r\nERROR: bad header\r\n>" +
                                       "LF 0x8000 12 xyz V\r\nERROR: bad header\r\n>"
                                << none << QByteArrayList() << UnitCore::State::Line;
    QTest::newRow("silent") << QStringList{"--silent"} << "\r" + enter + header(binary, "V")
                            << QByteArray() << none << QByteArrayList() << UnitCore::State::Mute;
    // The header is still echoed, then 5 of the 14 bytes arrive and the unit falls still. The
    // incomplete upload is not reported and the final carriage return gets no echo.
    QTest::newRow("stall after 5 data bytes")
        << QStringList{"--stall-after", "5"} << enter + header(binary, "V") + binary + "\r"
        << entered + header(binary, "V").chopped(1) + "\r\n"
        << none << QByteArrayList() << UnitCore::State::Stalled;
    // With 0 the line drops once the header has been accepted, before any data byte counts.
    QTest::newRow("hang up after 0 data bytes")
        << QStringList{"--hangup-after", "0"} << enter + header(binary, "V") + binary
        << entered + header(binary, "V").chopped(1) + "\r\n"
        << none << QByteArrayList() << UnitCore::State::HungUp;
    // The input has five lines, of which the two empty ones are answered but not counted. The
    // second VER still gets its reply and prompt before the unit hangs up, and the third gets no
    // echo.
    QTest::newRow("hang up after 2 commands: empty lines do not count")
        << QStringList{"--hangup-after-commands", "2", "--reply", "VER=1"}
        << QByteArray("\rVER\r\rVER\rVER\r") << QByteArray("\r\n#VER\r\n1\r\n#\r\n#VER\r\n1\r\n#")
        << none << QByteArrayList() << UnitCore::State::HungUp;
    // The hang-up wins over the reply given for the same command, and comes before the line end is
    // echoed.
    QTest::newRow("hang up on a command: echo, no answer")
        << QStringList{"--hangup-on", "QUIT", "--reply", "QUIT=bye"}
        << QByteArray("VER\rQUIT\rVER\r") << QByteArray("VER\r\nERROR: unknown command\r\n#QUIT")
        << none << QByteArrayList() << UnitCore::State::HungUp;
    // All 14 bytes came in, so the upload is reported as good although the sender never sees a
    // prompt.
    QTest::newRow("hang up after the data, before the prompt")
        << QStringList{"--hangup-before-prompt"} << enter + header(binary, "V") + binary + "\r"
        << entered + header(binary, "V").chopped(1) + "\r\n"
        << QStringList{"upload 1 address=0x8000 size=14 checksum=" +
                       QString::fromLatin1(header(binary, "").split(' ').at(3)) +
                       " ok version=V file=-"}
        << QByteArrayList{binary} << UnitCore::State::HungUp;
    // The reset comes after 5 bytes and the other 9 are discarded without being read as commands.
    // The "#" after the banner shows that the unit has left the loader.
    QTest::newRow("reset mid-upload: the rest is lost, then the monitor")
        << QStringList{"--reset-after", "5"} << enter + header(binary, "V") + binary
        << entered + header(binary, "V").chopped(1) + "\r\n\r\nready -> type HELP\r\n#" << none
        << QByteArrayList() << UnitCore::State::Line;
    // 14 is exactly the size of the image, so here the upload completes and is reported before the
    // reset.
    QTest::newRow("reset after the data, own banner")
        << QStringList{"--reset-after", "14", "--banner", "BOOT 2.1 >"}
        << enter + header(binary, "V") + binary
        << entered + header(binary, "V").chopped(1) + "\r\n\r\nBOOT 2.1 >\r\n#"
        << QStringList{"upload 1 address=0x8000 size=14 checksum=" +
                       QString::fromLatin1(header(binary, "").split(' ').at(3)) +
                       " ok version=V file=-"}
        << QByteArrayList{binary} << UnitCore::State::Line;
    // LOADR arrives while the unit boots and leaves no echo. The boot ROM text comes first and the
    // banner second, and a "#" in the former is only text.
    QTest::newRow("reboot: out of the loader, what comes while it boots is lost")
        << QStringList{"--reboot-on", "reboot", "--boot-rom", "Boot ROM 1.2 #"}
        << enter + "reboot\rLOADR\r"
        << entered + "reboot\r\n\r\nBoot ROM 1.2 #\r\nready -> type HELP\r\n#" << none
        << QByteArrayList() << UnitCore::State::Line;
    // The option may be given more than once and each command counts. Without a boot ROM text the
    // banner follows directly, and the second carriage return is lost in the boot.
    QTest::newRow("reboot without a boot ROM text, own banner")
        << QStringList{"--reboot-on", "boot", "--reboot-on", "reboot", "--banner", "U 2"}
        << QByteArray("boot\r\r") << QByteArray("boot\r\n\r\nU 2\r\n#") << none << QByteArrayList()
        << UnitCore::State::Line;
    // `--word` replaces LF as the upload word. The checksum c6 is 198, the sum of 65, 66 and 67
    // for "ABC". After the report the unit is mute, so LOADR is not even echoed.
    QTest::newRow("no prompt after upload")
        << QStringList{"--no-prompt-after-upload", "--word", "LOAD"}
        << enter + "LOAD 0x10 3 c6 X\rABC\rLOADR\r" << entered + "LOAD 0x10 3 c6 X\r\n"
        << QStringList{"upload 1 address=0x10 size=3 checksum=c6 ok version=X file=-"}
        << QByteArrayList{"ABC"} << UnitCore::State::Mute;
}

void TestUnitSim::lineMachine() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QStringList, uploads);
    QFETCH(QByteArrayList, images);
    QFETCH(UnitCore::State, state);

    const flash::sim::UnitConfig config = configFrom(args);
    // All at once and byte by byte must behave the same.
    for (const qsizetype chunk : {input.size() + 1, qsizetype(1)}) {
        const Run run = drive(config, input, chunk);
        QCOMPARE(run.output, output);
        QCOMPARE(run.uploads, uploads);
        QCOMPARE(run.images, images);
        QCOMPARE(run.state, state);
    }
}

// The prompt is set to a digit on purpose: the flood must then avoid "0" in its own text as well
// as the loader's ">", or a reader waiting for a prompt would stop too early.
void TestUnitSim::floodHasNoPrompt() {
    const flash::sim::UnitConfig config =
        configFrom({"--flood", "1000", "--reply", "VER=V1", "--prompt", "0"});
    const Run run = drive(config, "VER\r", 1);
    QVERIFY(run.output.startsWith("VER\r\n"));
    QVERIFY(run.output.endsWith("V1\r\n0"));
    // Cuts off the echo in front, "VER" with CR LF, and the ending "V1", CR LF and the prompt;
    // each is 5 bytes long.
    const QByteArray flood = run.output.mid(5, run.output.size() - 5 - 5);
    QCOMPARE(flood.size(), 1000);
    QVERIFY(!flood.contains('0'));
    QVERIFY(!flood.contains('>'));
    const QList<QByteArray> lines = flood.split('\n');
    // The piece after the last line feed is left out, since it may be empty or a line cut short by
    // the byte count.
    for (const QByteArray& line : lines.first(lines.size() - 1)) {
        QVERIFY2(line.startsWith("FLOOD ") && line.endsWith('\r'), line.constData());
    }
}

void TestUnitSim::rejectsBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown") << QStringList{"--bogus"};
    QTest::newRow("two-char prompt") << QStringList{"--prompt", "ab"};
    QTest::newRow("reply without =") << QStringList{"--reply", "VER"};
    QTest::newRow("bad baud") << QStringList{"--baud", "fast"};
    QTest::newRow("missing value") << QStringList{"--stall-after"};
    QTest::newRow("negative") << QStringList{"--flood=-1"};
    QTest::newRow("hang up after 0 commands") << QStringList{"--hangup-after-commands", "0"};
    QTest::newRow("hang up on nothing") << QStringList{"--hangup-on="};
    QTest::newRow("banner with a line end") << QStringList{"--banner", "a\rb"};
    QTest::newRow("serial without a number") << QStringList{"--serial", "SN=ABC"};
    QTest::newRow("serial without a query") << QStringList{"--serial", "SN0001"};
    QTest::newRow("every 0th unit faulty") << QStringList{"--faulty-every", "0"};
    QTest::newRow("delay with a unit") << QStringList{"--appear-after", "5s"};
    QTest::newRow("reboot on nothing") << QStringList{"--reboot-on="};
    QTest::newRow("boot ROM text with a line end") << QStringList{"--boot-rom", "a^Mb\n"};
    QTest::newRow("boot time with a unit") << QStringList{"--boot-ms", "1s"};
}

// Runs the real program and not just the parser, to check what a caller sees: exit code 2, a
// message on standard error and nothing on standard output, where a device name would otherwise be
// expected.
void TestUnitSim::rejectsBadOptions() {
    QFETCH(QStringList, args);
    QProcess process;
    process.start(FLASH_UNIT_SIM_PATH, args);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(!process.readAllStandardError().isEmpty());
}

// Goes through one session in order, each step relying on the state left by the one before: probe,
// query, loader entry, upload, reopening the device, and shutdown. The unit runs with its real
// timing here, so each reply is awaited by its prompt.
void TestUnitSim::endToEndOverPty() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit-tty");
    const QString out = dir.filePath("images");

    QProcess sim;
    sim.start(FLASH_UNIT_SIM_PATH, {"--link", link, "--out", out, "--program-ms", "50", "--baud",
                                    "115200", "--reply", "VER=VERSION 1.2"});
    QVERIFY(sim.waitForStarted(5000));
    // The first output line names the device. Reading it first also makes sure that the link is
    // looked at only after the program has set up its terminal.
    const QString slave = QString::fromLocal8Bit(readLine(sim));
    QVERIFY2(slave.startsWith("/dev/"), qPrintable(slave));
    QCOMPARE(QFileInfo(link).symLinkTarget(), slave);

    const auto hasPromptFrom = [](qsizetype from, char prompt) {
        // The returned predicate captures by copy, because `from` and `prompt` are gone once the
        // outer lambda has returned.
        return [=](const QByteArray& got) { return got.indexOf(prompt, from) >= 0; };
    };

    // Probe, query and enter the loader like the tool does.
    int fd = openRaw(link);
    QVERIFY(fd >= 0);
    QVERIFY(writeAll(fd, "\r"));
    QCOMPARE(readUntil(fd, hasPromptFrom(0, '#')), QByteArray("\r\n#"));
    QVERIFY(writeAll(fd, "VER\r"));
    QCOMPARE(readUntil(fd, hasPromptFrom(10, '#')), QByteArray("VER\r\nVERSION 1.2\r\n#"));
    QVERIFY(writeAll(fd, "LOADR\r"));
    QCOMPARE(readUntil(fd, hasPromptFrom(0, '>')), QByteArray("LOADR\r\nLOADER\r\n>"));

    // Upload an image with every byte value, header and data in one go.
    QByteArray image;
    for (int i = 0; i < 600; ++i) {
        // 7 and 256 have no common factor, so the first 256 bytes already hold each value once,
        // prompt characters, line ends and NUL among them.
        image.append(char(i * 7 % 256));
    }
    const QByteArray head = header(image, "V1.0 test");
    QVERIFY(writeAll(fd, head + image));
    // The echo of the header is one byte longer than the header itself, as CR becomes CR LF.
    // Searching from head.size() therefore skips the echoed text and finds only the prompt that
    // follows programming.
    QByteArray reply = readUntil(fd, hasPromptFrom(head.size(), '>'));
    QCOMPARE(reply, head.chopped(1) + "\r\n\r\n>");
    const QString expectedFile = QDir(out).filePath("image-001.bin");
    // The program prints one line when an upload begins and one when it is finished, so they have
    // to be read in this order.
    QCOMPARE(QString::fromLocal8Bit(readLine(sim)), QStringLiteral("receiving upload 1 size=600"));
    QCOMPARE(
        QString::fromLocal8Bit(readLine(sim)),
        "upload 1 address=0x8000 size=600 checksum=" + QString::fromLatin1(head.split(' ').at(3)) +
            " ok version=V1.0 test file=" + expectedFile);
    QFile stored(expectedFile);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), image);

    // Closing and reopening the device must not disturb the unit.
    ::close(fd);
    // Opened by its real name this time instead of the link. The ">" below shows that the unit is
    // still in the loader and did not start over.
    fd = openRaw(slave);
    QVERIFY(fd >= 0);
    QVERIFY(writeAll(fd, "\r"));
    QCOMPARE(readUntil(fd, hasPromptFrom(0, '>')), QByteArray("\r\n>"));
    ::close(fd);

    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // isSymLink() looks at the link itself. An exists() check would follow it to the terminal,
    // which is gone by now, and so would miss a link left behind.
    QVERIFY(!QFileInfo(link).isSymLink());
}

// Runs every slot declared in TestUnitSim, so the suite needs just this one main function.
QTEST_GUILESS_MAIN(TestUnitSim)
