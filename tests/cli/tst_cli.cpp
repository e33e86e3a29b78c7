// The console runner flash-loader-cli as a shell or a production line sees it: its exit status,
// its status texts and messages, and what it shows of the unit's traffic. COM1 is the simulated
// unit (or nothing), COM2 never exists.

#include "EngineFixture.h"

#include "cli/ConsoleView.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace flash::test;

namespace {

// Runs the runner once against one candidate device. The caller's environment is kept and the two
// port variables are laid over it, so the search for a unit can end only at com1 or nowhere. The
// path may name nothing at all, which is how the rows without a device are made.
CliRun runWithCom1(const QStringList& arguments, const QString& com1, const QString& workDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), com1);
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    return runCli(arguments, workDir, env); // no settings file in workDir
}

// The status text of a script read to its end. It doesn't by itself mean exit status 0: a script
// that completes after showing an error message ends with this same status and exit status 1.
const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");

// True if a byte is left that a terminal would act on. Line feed and tab are let through; a
// carriage return and DEL (0x7F) count as raw.
bool hasRawControl(const QByteArray& out) {
    for (const char c : out) {
        // Where plain char is signed, a byte such as 0xE9 is negative and would pass as smaller
        // than 0x20; the cast keeps bytes from 0x80 up out of the test.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds. Every test
// that needs a unit or files makes its own SimUnit and QTemporaryDir, so no row sees what another
// one left behind.
class tst_cli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void exitStatus_data();
    void exitStatus();
    void trafficIsEscaped();
    void settingsBeforeTheScript_data();
    void settingsBeforeTheScript();
    void onlyTheNamedPort_data();
    void onlyTheNamedPort();
    void scriptFromAPipe_data();
    void scriptFromAPipe();
    void scriptTextIsEscaped();
    void lineEndsAcrossDeliveries_data();
    void lineEndsAcrossDeliveries();
    void secondRunnerFindsTheDeviceBusy();
    void openFailureReason_data();
    void openFailureReason();
    void signalsEndTheRun_data();
    void signalsEndTheRun();
};

// The rows cover the four exit statuses: 0 for a passing script, 1 for a script that stopped or
// showed an error, 2 for wrong usage, 3 when no unit answers.
void tst_cli::exitStatus_data() {
    // unit: the options of the simulated unit on COM1, or "none" for no device at all.
    QTest::addColumn<QStringList>("unit");
    // The script file's text; a null text writes no file.
    QTest::addColumn<QByteArray>("script");
    // %SCRIPT% stands for the script's path.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // A null text means that the row doesn't check the last status, as for the runs that end with
    // 2 or 3.
    QTest::addColumn<QString>("lastStatus");
    // A line the runner prints (on standard output, or on standard error for exit 2 and 3).
    QTest::addColumn<QString>("printed");

    const QStringList script{"%SCRIPT%"};
    const QStringList version{"--reply", "VER=V1.2.3-ok"};
    QTest::newRow("passing script")
        << version
        << QByteArray("_TC \"LOADR^M\"\n_QC \"VER\"\n_CE \"V1.2.3-ok\" _DM \"right version\"\n")
        << script << 0 << kSuccess << QStringLiteral("Message: right version");
    // The last status stays the one shown while the script is read: this stop doesn't bring up the
    // "terminated" text that the time-out in the next row does.
    QTest::newRow("failing _TC") << QStringList{"--no-loader"}
                                 << QByteArray("_TC \"^M\"\n_DM \"not reached\"\n") << script << 1
                                 << QStringLiteral("Reading script file. Please wait....")
                                 << QStringLiteral(
                                        "Message: Error! Unit not in Loader Mode! Exiting script");
    QTest::newRow("stopped by a time-out")
        << QStringList{"--reply", "OK=OK"} << QByteArray("_QC \"OK\"\n_DM \"not reached\"\n")
        << script << 1 << QStringLiteral("Script file reading terminated by user/error(s).")
        << QStringLiteral("Message: Timeout error! RS232 connection failure! Please check "
                          "RS232 connection. Exiting script.");
    // Status and exit status part here: the script is read to its end, so the success text comes
    // last, yet the error message shown on the way makes the exit status 1.
    QTest::newRow("completed, but an error message was shown")
        << version << QByteArray("_QC \"VER\"\n_CS \"ok\"\n") << script << 1 << kSuccess
        << QStringLiteral("Message: Error! No line found after successful _CS");
    // An empty option list still starts a unit, so the run gets as far as opening the script. The
    // null script text leaves that path without a file.
    QTest::newRow("script cannot be opened")
        << QStringList{} << QByteArray() << script << 1
        << QStringLiteral("Reading script file. Please wait....")
        << QStringLiteral("Message: Error opening file %SCRIPT% for read.");
    // There is neither a device nor a unit in the usage rows, so 2 rather than 3 shows that the
    // arguments are judged before a missing unit can decide the exit status. The script is written
    // all the same, which leaves the rate as the one thing wrong.
    QTest::newRow("usage error: bad rate")
        << QStringList{"none"} << QByteArray("_FI\n") << QStringList{"--baud", "1234", "%SCRIPT%"}
        << 2 << QString() << QStringLiteral("flash-loader-cli: --baud takes one of");
    QTest::newRow("usage error: no script")
        << QStringList{"none"} << QByteArray() << QStringList{} << 2 << QString()
        << QStringLiteral("flash-loader-cli: no script given");
    QTest::newRow("usage error: unknown option")
        << QStringList{"none"} << QByteArray("_FI\n") << QStringList{"--bogus", "%SCRIPT%"} << 2
        << QString() << QStringLiteral("flash-loader-cli: Unknown option 'bogus'.");
    // The script on disk is a good one; its message must not appear, since without a unit no line
    // of it may run.
    QTest::newRow("no unit answers")
        << QStringList{"--silent"} << QByteArray("_DM \"not reached\"\n") << script << 3
        << QString() << QStringLiteral("flash-loader-cli: no unit answered on COM1 or COM2.");
}

void tst_cli::exitStatus() {
    QFETCH(QStringList, unit);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, lastStatus);
    QFETCH(QString, printed);

    SimUnit sim;
    QString device = QStringLiteral("/nonexistent/tty");
    // The whole list is compared, so "none" counts only when it stands alone. With it the device
    // path remains one that doesn't exist.
    if (unit != QStringList{"none"}) {
        QVERIFY(sim.start(unit));
        device = sim.device();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.sld"));
    // The test is for null, not for empty: a row with an empty but non-null text would get an
    // empty script file.
    if (!script.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is closed by its destructor at the end of this block, which puts the text on
        // disk before the runner is started.
        f.write(script);
    }
    // The path is known only now, so it is put in for the placeholder both in the arguments and in
    // the expected message, which names the file.
    arguments.replaceInStrings(QStringLiteral("%SCRIPT%"), path);
    printed.replace(QStringLiteral("%SCRIPT%"), path);

    const CliRun r = runWithCom1(arguments, device, dir.path());
    // Both streams are searched together, because the expected line is on standard output for some
    // rows and on standard error for others. The whole text also serves as the failure message.
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());
    if (!lastStatus.isNull())
        QCOMPARE(r.lastStatus(), lastStatus);
    QVERIFY2(all.contains(printed.toLocal8Bit()), all.constData());
    QVERIFY2(!r.out.contains("not reached"), r.out.constData());
}

void tst_cli::trafficIsEscaped() {
    // A unit's reply with an escape sequence and a bell must not reach the user's terminal raw.
    SimUnit sim;
    // The tab between the bell and "end" is there to show that not every control character is
    // rewritten.
    QVERIFY(sim.start({"--reply", QStringLiteral("VER=V1\x1b[31mRED\x07\tend")}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.sld"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("_TC \"LOADR^M\"\n_QC \"VER\"\n");
    // The text has to be flushed before the runner opens the file; the object itself lives on
    // until the test ends.
    f.close();

    const CliRun r = runWithCom1({"--show-traffic", path}, sim.device(), dir.path());
    QVERIFY2(r.exitCode == 0, r.out.constData());
    // Escape and bell come out as a backslash, an x and two upper-case hex digits, while the tab
    // stays a tab. The unit's line end appears as a single line feed.
    QVERIFY2(r.out.contains("V1\\x1B[31mRED\\x07\tend\n"), r.out.constData());
    for (const char c : r.out) {
        const auto u = static_cast<unsigned char>(c);
        QVERIFY2(u >= 0x20 || u == '\n' || u == '\t', QByteArray::number(u).constData());
    }
}

// In each row the script itself runs and passes, so an exit status of 1 can come only from the
// message about the settings.
void tst_cli::settingsBeforeTheScript_data() {
    // An error message shown before the script starts counts for the exit status as well.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("unit");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");

    QTest::newRow("invalid baud rate")
        << QByteArray("Port=1\nBaud=12345\n") << QStringList{} << 1
        << QStringLiteral("Message: Error! Baud Rate set in INI file is invalid!");
    // The text holds zero bytes, so its length of 10 is given: two bytes of mark and four
    // characters of two bytes each. Without the length the array would end at the first zero,
    // after three bytes.
    QTest::newRow("UTF-16 file: message and defaults")
        << QByteArray("\xFF\xFEP\0=\0"
                      "9\0\n\0",
                      10)
        << QStringList{} << 1
        << QStringLiteral("Message: Error! LoaderDefault.ini is UTF-16 text and cannot be read.");
    // With the mark read as text, position 14 would be the '%' line's neighbour.
    QByteArray marked = "\xEF\xBB\xBFPort=1\n";
    for (int position = 2; position <= 13; ++position)
        marked += "x\n";
    marked += "Prompt1=%\nPrompt2=&\n";
    // The unit is started with the same two prompts that the file sets, and the row expects exit
    // status 0 with no error message counted, the mark at the start of the file notwithstanding.
    QTest::newRow("UTF-8 byte-order mark")
        << marked << QStringList{"--prompt", "%", "--loader-prompt", "&"} << 0 << kSuccess;
}

void tst_cli::settingsBeforeTheScript() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, unit);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    SimUnit sim;
    QVERIFY(sim.start(unit));
    QTemporaryDir dir;
    // The settings go into the directory the runner is started in, under the name it looks for
    // there.
    writeTestFile(dir.filePath(QStringLiteral("LoaderDefault.ini")), settings);
    const QString script =
        writeTestFile(dir.filePath(QStringLiteral("s.sld")), "_TC \"LOADR^M\"\n_DM \"ran\"\n");
    const CliRun r = runWithCom1({script}, sim.device(), dir.path());
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());
    QVERIFY2(all.contains(printed.toLocal8Bit()), all.constData());
    // This holds for the rows with exit status 1 too: bad settings are reported but don't keep the
    // script from running.
    QVERIFY2(r.out.contains("Message: ran"), all.constData());
}

void tst_cli::onlyTheNamedPort_data() {
    // COM1 is a unit that answers, COM2 (and %SILENT%) one that never does, %LINK% a relative
    // symlink to the answering unit.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");

    QTest::newRow("--port with a silent unit: no fallback to COM1")
        << QStringList{"--port", "%SILENT%"} << QByteArray() << 3
        << QStringLiteral("flash-loader-cli: no unit answered on COM1 (%SILENT%).");
    QTest::newRow("--com 2 with a silent unit: no fallback to COM1")
        << QStringList{"--com", "2"} << QByteArray() << 3
        << QStringLiteral("flash-loader-cli: no unit answered on COM2 (%SILENT%).");
    // The number and the path come from different options: the message says COM3 but shows the
    // path given with --port. The test sets COM3 itself to a path that doesn't exist, so the path
    // from --port has to win.
    QTest::newRow("--port and --com together")
        << QStringList{"--com", "3", "--port", "%SILENT%"} << QByteArray() << 3
        << QStringLiteral("flash-loader-cli: no unit answered on COM3 (%SILENT%).");
    QTest::newRow("--port that does not exist")
        << QStringList{"--port", "no-such-tty"} << QByteArray() << 3
        << QStringLiteral("is not a serial device.");
    QTest::newRow("relative --port")
        << QStringList{"--port", "%LINK%"} << QByteArray() << 0 << QStringLiteral("Message: ran");
    QTest::newRow("--com 1") << QStringList{"--com", "1"} << QByteArray() << 0
                             << QStringLiteral("Message: ran");
    // Without options: the configured port, then COM1 and COM2, as the window searches.
    QTest::newRow("configured silent COM2, then COM1")
        << QStringList{} << QByteArray("Port=2\n") << 0 << QStringLiteral("Message: ran");
}

// Both units are up in every row. A runner that wrongly fell back to COM1 would therefore find a
// unit that answers, run the script and exit with 0 instead of 3.
void tst_cli::onlyTheNamedPort() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    SimUnit good;
    QVERIFY(good.start());
    SimUnit silent;
    QVERIFY(silent.start({"--silent"}, 2));
    QTemporaryDir dir;
    // The link's name is relative to the directory the runner is started in, while its target is
    // the device's full path.
    QVERIFY(QFile::link(good.device(), dir.filePath(QStringLiteral("unit-link"))));
    if (!settings.isNull())
        writeTestFile(dir.filePath(QStringLiteral("LoaderDefault.ini")), settings);
    const QString script =
        writeTestFile(dir.filePath(QStringLiteral("s.sld")), "_TC \"LOADR^M\"\n_DM \"ran\"\n");
    arguments.replaceInStrings(QStringLiteral("%SILENT%"), silent.device());
    arguments.replaceInStrings(QStringLiteral("%LINK%"), QStringLiteral("unit-link"));
    printed.replace(QStringLiteral("%SILENT%"), silent.device());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), good.device());
    env.insert(QStringLiteral("FLASHLOADER_COM2"), silent.device());
    env.insert(QStringLiteral("FLASHLOADER_COM3"), QStringLiteral("/nonexistent"));
    // A silent unit has to be waited out, so the runner's clock is scaled down to a twentieth.
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    const CliRun r = runCli(arguments + QStringList{script}, dir.path(), env);
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());
    QVERIFY2(all.contains(printed.toLocal8Bit()), all.constData());
    // The exit status alone wouldn't tell whether lines of the script had already run on the wrong
    // unit.
    if (exitCode != 0)
        QVERIFY2(!all.contains("Message: ran"), all.constData());
}

void tst_cli::scriptFromAPipe_data() {
    QTest::addColumn<QString>("command");
    // With exec the runner takes the place of bash, so the exit code read from the shell process
    // is the runner's own.
    QTest::newRow("process substitution") << QStringLiteral("exec \"$CLI\" <(cat s.sld)");
    QTest::newRow("standard input") << QStringLiteral("exec \"$CLI\" /dev/stdin < s.sld");
    // Opening a FIFO for writing blocks until someone opens it for reading. The writer therefore
    // goes to the background; in the foreground it would wait for a runner that is never started.
    QTest::newRow("FIFO") << QStringLiteral("mkfifo f.sld && { cat s.sld > f.sld & } && "
                                            "exec \"$CLI\" f.sld");
}

void tst_cli::scriptFromAPipe() {
    // The same text as from a file: every line runs, in order.
    QFETCH(QString, command);
    SimUnit sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("s.sld")),
                  "_DM \"first\"\n_TC \"LOADR^M\"\n_DM \"last\"\n");
    // The program started here is bash and not the runner, so the environment that runWithCom1
    // would set is built by hand, with the runner's path added as CLI for the commands to use.
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), sim.device());
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("CLI"), QStringLiteral(FLASH_LOADER_CLI_PATH));
    // A scale inherited from the caller is dropped, so the runner keeps its own pace.
    env.remove(QStringLiteral("FLASHLOADER_CLOCK_SCALE"));
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(dir.path());
    // Process substitution is a feature of bash that a plain /bin/sh need not have.
    shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray out = shell.readAllStandardOutput() + shell.readAllStandardError();
    QVERIFY2(shell.exitCode() == 0, out.constData());
    // The first message stands before the _TC line and the last one after it, so text lost at the
    // start or at the end of the stream would show.
    QVERIFY2(out.contains("Message: first\n"), out.constData());
    QVERIFY2(out.contains("Message: last\n"), out.constData());
    QVERIFY2(out.contains(kSuccess.toLocal8Bit()), out.constData());
}

void tst_cli::scriptTextIsEscaped() {
    // An escape sequence in a script's message or file name must not clear the screen or
    // erase an earlier line.
    SimUnit sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    // A hex escape in a C++ literal takes in every hex digit that follows. "bad\x1bname" works
    // because n is not one; a name starting with a digit or a letter from a to f would be
    // swallowed into the escape.
    const QString script = writeTestFile(dir.filePath(QStringLiteral("s.sld")),
                                         "_DM \"before\x1b[2J\x1b[1Aafter\x07\x7f\"\n"
                                         "_LF bad\x1bname.bin\n_LA 0x100\n");
    const CliRun r = runWithCom1({script}, sim.device(), dir.path());
    // The output is percent-encoded for the failure message, so that a failing test doesn't itself
    // send the control characters to the terminal. Spaces, colons and line feeds stay readable.
    QVERIFY2(!hasRawControl(r.out + r.err), (r.out + r.err).toPercentEncoding(" :\n").constData());
    QVERIFY2(r.out.contains("Message: before\\x1B[2J\\x1B[1Aafter\\x07\\x7F\n"), r.out.constData());
    QVERIFY2(r.out.contains("bad\\x1Bname.bin"), r.out.constData());
    QCOMPARE(r.exitCode, 1); // the file cannot be opened
}

void tst_cli::lineEndsAcrossDeliveries_data() {
    QTest::addColumn<QList<QByteArray>>("deliveries");
    QTest::addColumn<QByteArray>("shown");
    using List = QList<QByteArray>;
    // CR, LF and CR LF each end one line, and a CR LF may be split between two deliveries. The
    // view must show the CR's line end at once and then drop an LF that turns up as its other
    // half.
    QTest::newRow("CR LF in one delivery") << List{"a\r\nb\r\n"} << QByteArray("a\nb\n");
    QTest::newRow("CR and LF in two") << List{"a\r", "\nb\r", "\n"} << QByteArray("a\nb\n");
    QTest::newRow("lone CR") << List{"a\r", "b\n"} << QByteArray("a\nb\n");
    // The first CR ends the line with "a", the second ends an empty line, and the LF belongs to
    // the second: two line ends, not three.
    QTest::newRow("CR CR LF") << List{"a\r", "\r", "\n"} << QByteArray("a\n\n");
    // The pairing works in one order only: after an LF, a CR is a line end of its own. The last
    // line feed in the expected text comes from finishLine, as "b" is left open.
    QTest::newRow("LF CR") << List{"a\n", "\rb"} << QByteArray("a\n\nb\n");
    // "@text": a line the runner prints between two deliveries.
    QTest::newRow("a printed line between CR and LF")
        << List{"a\r", "@note", "\nb\n"} << QByteArray("a\nnote\nb\n");
    // Here a character from the unit stands between CR and LF, so the LF is no longer the CR's
    // other half and ends the line that holds the escaped character.
    QTest::newRow("escaped between") << List{"a\r", "\x1b\n"} << QByteArray("a\n\\x1B\n");
}

void tst_cli::lineEndsAcrossDeliveries() {
    QFETCH(QList<QByteArray>, deliveries);
    QFETCH(QByteArray, shown);
    // The view writes to a C stream, so a temporary file stands in for standard output; it is
    // removed when it is closed.
    FILE* out = std::tmpfile();
    QVERIFY(out);
    {
        flash::cli::ConsoleView view(out);
        for (const QByteArray& bytes : deliveries) {
            // The marker is cut off and the rest goes in as the runner's own line, between two
            // pieces of the unit's traffic.
            if (bytes.startsWith('@'))
                view.note(QString::fromLatin1(bytes.mid(1)));
            else
                view.showTraffic(bytes);
        }
        // Ends a line that is still open. Where the traffic already ended with a line end, the
        // expected texts allow no further one.
        view.finishLine();
    }
    // A stream that was written to must be flushed or repositioned before it is read; this does
    // both and goes back to the start.
    std::rewind(out);
    QByteArray got;
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        got.append(buffer, qsizetype(n));
    std::fclose(out);
    QCOMPARE(got, shown);
}

void tst_cli::secondRunnerFindsTheDeviceBusy() {
    // One runner uploads; a second one reaches the same unit through a symlink: it gets the
    // busy path and the first one's image arrives whole.
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "100000"}));
    QTemporaryDir dir;
    QVERIFY(QFile::link(sim.device(), dir.filePath(QStringLiteral("by-id-link"))));
    QByteArray image(40000, '\0');
    // The values step by 7 modulo 256: 3, 10, 17 and so on, with 255 at index 36 followed by 6. As
    // 7 is odd, all 256 values come up before the pattern repeats, so bytes that are lost, shifted
    // or altered in transit show in the comparison.
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 3);
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), image);
    const QString script = writeTestFile(dir.filePath(QStringLiteral("up.sld")),
                                         "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x1000\n_LV v1\n_LD\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), sim.device());
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    // Started through QProcess directly, because this runner has to be still at work while runCli
    // runs the second one to its end.
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(dir.path());
    first.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {script});
    QVERIFY(first.waitForStarted());
    QByteArray firstOut;
    QDeadlineTimer deadline(30000);
    // The second runner may start only once the upload is under way. The loop also ends when time
    // runs out or the runner exits early, so the check after it decides which it was.
    while (!firstOut.contains("Uploading") && !deadline.hasExpired() &&
           first.state() == QProcess::Running) {
        first.waitForReadyRead(100);
        firstOut += first.readAllStandardOutput();
    }
    QVERIFY2(firstOut.contains("Uploading"), firstOut.constData());

    // The lock has to be found through another name for the same device, which is why the link is
    // given here and the device path to the first runner.
    const CliRun second = runCli({"--port", "by-id-link", "--probe"}, dir.path(), env);
    // The upload is allowed to finish before the second run is judged: a failed check returns from
    // the test, and the QProcess destructor would kill a runner still at work.
    QVERIFY(first.waitForFinished(60000));
    firstOut += first.readAll();
    const QByteArray all = second.out + second.err;
    // A busy device ends the run with the same status as a unit that doesn't answer; the reason
    // line is what tells the two apart.
    QVERIFY2(second.exitCode == 3, all.constData());
    QVERIFY2(all.contains("Reason: "), all.constData());
    QVERIFY2(all.contains("busy"), all.constData());
    QVERIFY2(first.exitCode() == 0, firstOut.constData());
    // The simulated unit is a separate party whose report may come in after the runner has exited,
    // so the count is polled for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(sim.uploads().size(), 1, 10000);
    QVERIFY(sim.uploads().first().ok);
    QCOMPARE(sim.image(1), image);
}

void tst_cli::openFailureReason_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    QTest::newRow("held by another program")
        << QStringLiteral("busy") << QStringLiteral("Device or resource busy");
    QTest::newRow("no permission")
        << QStringLiteral("permission")
        << QStringLiteral("Permission denied (serial devices belong to the dialout group: sudo "
                          "usermod -aG dialout $USER, then log in again)");
}

void tst_cli::openFailureReason() {
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    SimUnit sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    QStringList arguments{"--port", sim.device(), "--probe"};
    // Stays -1 unless this test holds the device itself; further down it also decides which way
    // the runner is started.
    int holder = -1;
    QProcess runner;
    if (cause == QLatin1String("busy")) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        holder = ::open(QFile::encodeName(sim.device()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(holder >= 0);
        // The lock belongs to this open descriptor and lasts until it is closed after the run.
        // LOCK_NB makes the call fail at once instead of hanging if someone else holds it.
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
        // The pseudo-terminal belongs to root: run the runner as nobody.
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to run the runner as another user");
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        // The command line is built from the back: the runner's path goes before its arguments,
        // then setpriv's options before both. The result reads setpriv --reuid=65534 ... runner
        // --port device --probe.
        arguments.prepend(QStringLiteral(FLASH_LOADER_CLI_PATH));
        arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + arguments;
    }
    CliRun r;
    if (holder >= 0) {
        r = runCli(arguments, dir.path(), env);
        ::close(holder);
    } else {
        // runCli isn't used here, as the program to start is setpriv; the results are copied into
        // the same CliRun so that the checks below serve both rows.
        runner.setProcessEnvironment(env);
        runner.setWorkingDirectory(dir.path());
        runner.start(QStringLiteral("setpriv"), arguments);
        QVERIFY(runner.waitForFinished(60000));
        r.exitCode = runner.exitCode();
        r.out = runner.readAllStandardOutput();
        r.err = runner.readAllStandardError();
    }
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == 3, all.constData());
    // The reason continues the message on a second line, indented by nine spaces, the width of
    // "Message: ". A port given by path alone is reported as number 1.
    QVERIFY2(all.contains("Message: Note: COM Port #1 is not responding/being used by other "
                          "applications.\n         Reason: " +
                          sim.device().toLocal8Bit() + ": " + reason.toLocal8Bit()),
             all.constData());
}

void tst_cli::signalsEndTheRun_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("uploading");
    // The trailing underscore is needed: plain "signals" is a macro in Qt's headers.
    const QList<std::pair<const char*, int>> signals_{
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& [name, sig] : signals_) {
        // The expected status is the shell's way of reporting a signal, 128 plus its number: 130
        // for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
        QTest::addRow("%s while waiting", name) << sig << 128 + sig << false;
        QTest::addRow("%s during an upload", name) << sig << 128 + sig << true;
    }
}

void tst_cli::signalsEndTheRun() {
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(bool, uploading);
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "50000"}));
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), QByteArray(60000, 'i'));
    // Either script keeps the runner occupied when the signal comes: one in the middle of an
    // upload, the other in the delay between its two messages.
    const QString script = writeTestFile(
        dir.filePath(QStringLiteral("s.sld")),
        uploading ? QByteArray("_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x1000\n_LV v1\n_LD\n")
                  : QByteArray("_DM \"waiting\"\n_DY 6000\n_DM \"not reached\"\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), sim.device());
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    // The runner must be signalled while it runs, so it is started here and not through
    // runWithCom1, which returns only after the run.
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {script});
    QVERIFY(cli.waitForStarted());
    // What has to be seen before the signal is sent: a progress line that has reached 6000 bytes,
    // or the message just ahead of the delay.
    const QByteArray marker = uploading ? "Progress: img.bin: 6000" : "Message: waiting";
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (!out.contains(marker) && !deadline.hasExpired() && cli.state() == QProcess::Running) {
        cli.waitForReadyRead(100);
        out += cli.readAllStandardOutput();
    }
    // This check has to come before the kill. If the runner had already ended, its process id
    // could read 0, and kill would take that as the test's whole process group.
    QVERIFY2(out.contains(marker), out.constData());
    ::kill(static_cast<pid_t>(cli.processId()), signal);
    QVERIFY(cli.waitForFinished(20000));
    // The rest of the output is collected after the exit, so the checks for texts that must not
    // appear see all of it.
    out += cli.readAllStandardOutput();
    const QByteArray err = cli.readAllStandardError();
    // The runner has to catch the signal and exit by itself; a process killed by the signal would
    // be reported as a crash here.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == exitCode, (out + err).constData());
    if (uploading) {
        static const QRegularExpression kText(
            QStringLiteral("^Interrupted during upload of img\\.bin: (\\d+) of 60000 bytes "
                           "sent\\.$"),
            QRegularExpression::MultilineOption);
        // The multiline option lets the pattern match one whole line among others on standard
        // error.
        const QRegularExpressionMatch m = kText.match(QString::fromLocal8Bit(err));
        QVERIFY2(m.hasMatch(), err.constData());
        const int sent = m.captured(1).toInt();
        // The count must show an upload cut off part way: below 60000 it wasn't completed, and the
        // lower limit of 4000 leaves room beneath the 6000 bytes that the progress line had
        // reported.
        QVERIFY2(sent >= 4000 && sent < 60000, err.constData());
    } else {
        // Compared as a whole, so nothing else may appear on standard error when no upload was
        // running.
        QCOMPARE(err, QByteArray("Interrupted.\n"));
        QVERIFY(!out.contains("not reached"));
    }
    QVERIFY(!out.contains(kSuccess.toLocal8Bit()));
    // Whichever signal ended it, the runner must leave the device free for the next one.
    QVERIFY2(deviceUnlocked(sim.device()), "the runner left the device locked");
}

// Provides an application object without a GUI, so these tests need no display. The moc file is
// included below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_cli)
#include "tst_cli.moc"
