// The script file reader: which lines of a small script file run, in which order, and how the
// run ends (status texts, result, buttons, the file closed). Message commands (_DM) show which
// lines ran without a unit; the port stays closed unless a test says otherwise.

#include "EngineFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace flash;
using namespace flash::test;

namespace {

const QString kReading = QStringLiteral("Reading script file. Please wait....");
const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");
const QString kTerminated = QStringLiteral("Script file reading terminated by user/error(s).");
const QString kBlank = QStringLiteral(" ");
const QString kTcNoResponse =
    QStringLiteral("Error! Unable to get response from unit(_TC)! Exiting script");

// True while the process still holds a descriptor on the file.
bool isOpenInProcess(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System);
    for (const QFileInfo& fd : fds) {
        if (fd.symLinkTarget() == target)
            return true;
    }
    return false;
}

// A script file in a temporary folder, run as a pick of the script button does, but keeping
// the reader's own result.
struct ScriptRun {
    explicit ScriptRun(EngineHarness& harness) : h(harness) {}

    int run(const QByteArray& text) {
        path = dir.filePath(QStringLiteral("script.sld"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        f.write(text);
        f.close();
        return runPath(path);
    }
    int runPath(const QString& scriptPath) {
        path = scriptPath;
        h.reader.clearScript();
        return h.reader.runScript(path);
    }

    EngineHarness& h;
    QTemporaryDir dir;
    QString path;
};

QByteArray numberedLines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "_DM \"" + QByteArray::number(i) + "\"\n";
    return text;
}

QStringList numbers(int from, int to) {
    QStringList list;
    for (int i = from; i < to; ++i)
        list << QString::number(i);
    return list;
}

} // namespace

class tst_reader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void scriptFiles_data();
    void scriptFiles();
    void fileThatCannotBeOpened_data();
    void fileThatCannotBeOpened();
    void overlongLineSendsNothing();
    void streamedScript_data();
    void streamedScript();
    void readErrorFails();
    void stopsBeforeTheNextLine_data();
    void stopsBeforeTheNextLine();
    void pickedScript();
    void messageKindsAndBusy();
    void runAfterFinish();
};

void tst_reader::scriptFiles_data() {
    QTest::addColumn<QByteArray>("script");
    // Messages in the order shown; %PATH% stands for the script's path.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<int>("result");
    // The row the next line would be stored in.
    QTest::addColumn<int>("row");

    const QStringList success{kReading, kBlank, kSuccess};
    const QStringList failure{kReading, kBlank};

    QTest::newRow("LF line ends") << QByteArray("_DM \"a\"\n_DM \"b\"\n") << QStringList{"a", "b"}
                                  << success << 1 << 2;
    QTest::newRow("CR LF line ends")
        << QByteArray("_DM \"a\"\r\n_DM \"b\"\r\n") << QStringList{"a", "b"} << success << 1 << 2;
    QTest::newRow("lone CR inside a line")
        << QByteArray("_DM \"a\rb\"\r\n") << QStringList{"ab"} << success << 1 << 1;
    QTest::newRow("lone CR does not end a line")
        << QByteArray("_DM \"a\"\r_DM \"b\"\n") << QStringList{"a\"_DM \"b"} << success << 1 << 1;
    QTest::newRow("indented command")
        << QByteArray("   \t_DM \"a\"\n") << QStringList{"a"} << success << 1 << 1;
    QTest::newRow("text before the keyword dropped")
        << QByteArray("abc_DM \"a\"\n") << QStringList{"a"} << success << 1 << 1;
    QTest::newRow("; before _ is a comment")
        << QByteArray("  ; _DM \"a\"\n_DM \"b\"\n") << QStringList{"b"} << success << 1 << 1;
    QTest::newRow("; inside a quoted text")
        << QByteArray("_DM \"a;b\" ; not a comment\"\n") << QStringList{"a;b\" ; not a comment"}
        << success << 1 << 1;
    QTest::newRow("blanks at the end of a command kept")
        << QByteArray("_DM \"a\" \n") << QStringList{"a\""} << success << 1 << 1;
    QTest::newRow("last line without LF")
        << QByteArray("_DM \"a\"\n_DM \"b\"") << QStringList{"a", "b"} << success << 1 << 2;
    QTest::newRow("last line without LF fails")
        << QByteArray("_DM \"a\"\n_TC \"^M\"") << QStringList{"a", kTcNoResponse} << failure << 0
        << 1;
    QTest::newRow("0x1A ends the file")
        << QByteArray("_DM \"a\"\n\x1A_DM \"b\"\n") << QStringList{"a"} << success << 1 << 1;
    QTest::newRow("0x1A inside a command line runs what came before")
        << QByteArray("_DM \"ab\x1A\"\n_DM \"c\"\n") << QStringList{"a"} << success << 1 << 1;
    QTest::newRow("NUL ends the stored line")
        << QByteArray("_DM \"ab\0cd\"\n", 12) << QStringList{"a"} << success << 1 << 1;
    QTest::newRow("_FI mid-file") << QByteArray("_DM \"a\"\n_FI\n_DM \"b\"\n") << QStringList{"a"}
                                  << success << 1 << 2;
    QTest::newRow("failing command mid-file")
        << QByteArray("_DM \"a\"\n_TC \"^M\"\n_DM \"b\"\n") << QStringList{"a", kTcNoResponse}
        << failure << 0 << 1;
    QTest::newRow("ignored lines still count as executed")
        << QByteArray("_XX\n_dm \"x\"\n_DM\n_DM \"a\"\n") << QStringList{"a"} << success << 1 << 4;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << success << 1 << 0;
    QTest::newRow("comments and blank lines only")
        << QByteArray("; comment\n\n   \r\n;_DM \"x\"\nplain text\n\t\n") << QStringList{}
        << success << 1 << 0;

    const QString overlong =
        QStringLiteral("Error! Line %1 of script file %PATH% is longer than 209 characters. "
                       "Exiting script.");
    const QByteArray fits209 = "_DM \"" + QByteArray(203, 'x') + "\"";
    const QByteArray fits209WithCr =
        "_DM \"" + QByteArray(100, 'x') + "\r" + QByteArray(103, 'x') + "\"\r\n";
    QTest::newRow("209 characters fit")
        << QByteArray(fits209 + "\n") << QStringList{QString(203, QLatin1Char('x'))} << success << 1
        << 1;
    QTest::newRow("carriage returns do not count")
        << fits209WithCr << QStringList{QString(203, QLatin1Char('x'))} << success << 1 << 1;
    QTest::newRow("long comment and text lines are fine")
        << QByteArray("; " + QByteArray(400, 'c') + "\n" + QByteArray(400, 't') + "\n_DM \"a\"\n")
        << QStringList{"a"} << success << 1 << 1;
    QTest::newRow("over-long line refused before anything runs")
        << QByteArray("_DM \"a\"\r\n; comment\r\n\r\n   " + fits209 + "y\r\n_DM \"b\"\r\n")
        << QStringList{overlong.arg(4)} << failure << 0 << 0;
    QTest::newRow("over-long last line without LF")
        << QByteArray("_DM \"a\"\n" + fits209 + "y") << QStringList{overlong.arg(2)} << failure << 0
        << 0;
    QTest::newRow("over-long line after 0x1A not looked at")
        << QByteArray("_DM \"a\"\n\x1A" + fits209 + "y\n") << QStringList{"a"} << success << 1 << 1;

    QTest::newRow("more than 300 command lines")
        << numberedLines(305) << numbers(0, 305) << success << 1 << 5;
    QTest::newRow("comparison line on the last row")
        << QByteArray(numberedLines(299) + "_CS \"\" _DM \"rest\"\n_DM \"z\"\n")
        << QStringList(numbers(0, 299) << "rest"
                                       << "z")
        << success << 1 << 2;
}

void tst_reader::scriptFiles() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, statuses);
    QFETCH(int, result);
    QFETCH(int, row);

    EngineHarness h(0.05);
    ScriptRun run(h);
    QList<bool> buttonsWhileShown;
    h.view.onMessage = [&](const QString&) { buttonsWhileShown << h.view.buttonsEnabled; };
    QCOMPARE(run.run(script), result);

    messages.replaceInStrings(QStringLiteral("%PATH%"), run.path);
    QCOMPARE(h.view.messages, messages);
    QCOMPARE(h.view.statuses, statuses);
    QCOMPARE(h.reader.nextRow(), row);
    QCOMPARE(h.reader.lastRunCompleted(), statuses.last() == kSuccess);
    // Buttons disabled during the run, enabled on every way out; the file closed.
    QCOMPARE(buttonsWhileShown, QList<bool>(messages.size(), false));
    QVERIFY(h.view.buttonsEnabled);
    QVERIFY(!isOpenInProcess(run.path));
}

void tst_reader::fileThatCannotBeOpened_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << QStringLiteral("missing.sld");
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/x.sld");
    QTest::newRow("a folder") << QStringLiteral("folder.sld");
}

void tst_reader::fileThatCannotBeOpened() {
    QFETCH(QString, name);
    EngineHarness h(0.05);
    ScriptRun run(h);
    QVERIFY(QDir(run.dir.path()).mkdir(QStringLiteral("folder.sld")));
    const QString path = run.dir.filePath(name);
    QCOMPARE(run.runPath(path), 0);
    QCOMPARE(h.view.messages,
             QStringList{QStringLiteral("Error opening file %1 for read.").arg(path)});
    QCOMPARE(h.view.statuses, (QStringList{kReading, kBlank}));
    QVERIFY(h.view.buttonsEnabled);
    QVERIFY(!h.reader.lastRunCompleted());
}

void tst_reader::overlongLineSendsNothing() {
    // A unit on the port: the refused script must not send the lines before the long one.
    SimUnit unit;
    QVERIFY(unit.start());
    EngineHarness h(0.05);
    QVERIFY(h.openPort(1));
    QByteArray received;
    connect(&h.comPort, &ComPort::dataReceived, this,
            [&](const QByteArray& bytes) { received += bytes; });
    ScriptRun run(h);
    const QByteArray script =
        "_SC \"HELLO\"\n_TC \"^M\"\n_DM \"" + QByteArray(300, 'x') + "\"\n_SC \"AFTER\"\n";
    QCOMPARE(run.run(script), 0);
    QCOMPARE(h.view.messages,
             QStringList{QStringLiteral("Error! Line 3 of script file %1 is longer than 209 "
                                        "characters. Exiting script.")
                             .arg(run.path)});
    QCOMPARE(h.comPort.bytesWrittenTotal(), qint64(0));
    // Had anything gone out, the unit would have echoed it by now.
    QTest::qWait(100);
    QCOMPARE(received, QByteArray());
    QCOMPARE(h.view.lastStatus(), kBlank);
    QVERIFY(h.view.buttonsEnabled);
}

void tst_reader::streamedScript_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("source"); // "fifo" or "pipe" (as a process substitution gives)
    const QByteArray longComments = QByteArray("; ") + QByteArray(200, '-') + "\n";
    const QList<std::pair<const char*, QByteArray>> scripts{
        {"lines", numberedLines(5)},
        {"last line without LF", "_DM \"a\"\n_DM \"b\""},
        {"0x1A ends the file", "_DM \"a\"\n\x1A_DM \"b\"\n"},
        {"overlong line refused before anything runs",
         "_DM \"a\"\n_DM \"" + QByteArray(300, 'x') + "\"\n"},
        {"more than a pipe holds", longComments.repeated(2000) + numberedLines(3)},
    };
    for (const char* source : {"fifo", "pipe"}) {
        for (const auto& [name, text] : scripts)
            QTest::addRow("%s: %s", source, name) << text << QString::fromLatin1(source);
    }
}

void tst_reader::streamedScript() {
    // A script that can be read only once runs exactly as the same text from a file.
    QFETCH(QByteArray, script);
    QFETCH(QString, source);

    EngineHarness fromFile(0.05);
    ScriptRun fileRun(fromFile);
    const int fileResult = fileRun.run(script);
    const QStringList fileMessages =
        fromFile.view.messages.replaceInStrings(fileRun.path, QStringLiteral("%PATH%"));

    EngineHarness h(0.05);
    ScriptRun run(h);
    QString path;
    int readEnd = -1;
    int writeEnd = -1;
    if (source == QLatin1String("fifo")) {
        path = run.dir.filePath(QStringLiteral("script.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
        path = QStringLiteral("/proc/self/fd/%1").arg(readEnd);
    }
    std::thread writer([&] {
        const int fd =
            writeEnd >= 0 ? writeEnd : ::open(QFile::encodeName(path).constData(), O_WRONLY);
        for (qsizetype at = 0; fd >= 0 && at < script.size();) {
            const ssize_t n = ::write(fd, script.constData() + at, size_t(script.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
        if (fd >= 0)
            ::close(fd);
    });
    const int result = run.runPath(path);
    writer.join();
    if (readEnd >= 0)
        ::close(readEnd);

    QCOMPARE(result, fileResult);
    QCOMPARE(h.view.messages.replaceInStrings(path, QStringLiteral("%PATH%")), fileMessages);
    QCOMPARE(h.view.statuses, fromFile.view.statuses);
    QCOMPARE(h.reader.lastRunCompleted(), fromFile.reader.lastRunCompleted());
}

void tst_reader::readErrorFails() {
    // A file that opens but cannot be read: a failure with the system's reason, never success.
    EngineHarness h(0.05);
    ScriptRun run(h);
    const QString path = QStringLiteral("/proc/self/mem");
    QCOMPARE(run.runPath(path), 0);
    QCOMPARE(h.view.messages.size(), 1);
    QVERIFY2(h.view.messages.first().startsWith(
                 QStringLiteral("Error! Cannot read script file %1: ").arg(path)),
             qPrintable(h.view.messages.first()));
    QVERIFY(h.view.messages.first().endsWith(QStringLiteral(". Exiting script.")));
    QCOMPARE(h.view.statuses, (QStringList{kReading, kBlank}));
    QVERIFY(!h.reader.lastRunCompleted());
    QVERIFY(h.view.buttonsEnabled);
}

void tst_reader::stopsBeforeTheNextLine_data() {
    QTest::addColumn<bool>("windowClosed"); // else the second line's result stops the script
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QStringList>("messages");
    // A query the unit does not answer in time: its messages, then the stop.
    QTest::newRow("a line that stops the script")
        << false << QByteArray("_QC \"Q\"")
        << QStringList{"1",
                       "Timeout error! RS232 connection failure! Please check RS232 connection. "
                       "Exiting script.",
                       "Error! No response detected with _QC command"};
    QTest::newRow("window closed")
        << true << QByteArray("_DM \"stop\"") << QStringList{"1", "stop"};
}

void tst_reader::stopsBeforeTheNextLine() {
    QFETCH(bool, windowClosed);
    QFETCH(QByteArray, second);
    QFETCH(QStringList, messages);
    SimUnit unit;
    EngineHarness h(0.05);
    if (!windowClosed) {
        QVERIFY(unit.start({"--silent"}));
        QVERIFY(h.openPort(1));
    }
    ScriptRun run(h);
    // The window closes while the second line's message is on screen.
    h.view.onMessage = [&](const QString& text) {
        if (text == QLatin1String("stop"))
            QVERIFY(h.engine.closeQuery());
    };
    QCOMPARE(run.run("_DM \"1\"\n" + second + "\n_DM \"3\"\n_DM \"4\""), 1);
    QCOMPARE(h.view.messages, messages);
    QVERIFY(!h.reader.lastRunCompleted());
    QCOMPARE(h.reader.lastRunEnd(), ScriptReader::RunEnd::Stopped);
    if (!windowClosed)
        QCOMPARE(h.view.statuses, (QStringList{kReading, kBlank, kTerminated}));
    QVERIFY(h.view.buttonsEnabled);
    QVERIFY(!isOpenInProcess(run.path));
}

void tst_reader::pickedScript() {
    // What the script button does after a pick: the table emptied, a stop of an earlier run
    // forgotten, the busy cursor shown and taken back, focus to the terminal.
    EngineHarness h(0.05);
    QTemporaryDir dir;
    // A run that leaves the table at row 17 with its failed line in that row.
    const QString first = writeTestFile(dir.filePath(QStringLiteral("first.sld")),
                                        QByteArray("_DM \"x\"\n").repeated(17) + "_TC \"^M\"\n");
    QCOMPARE(h.reader.runScript(first), false);
    QCOMPARE(h.reader.nextRow(), 17);
    QCOMPARE(h.reader.lines().value(17), QByteArray("_TC \"^M\""));
    h.view.messages.clear();
    int busyWhileShown = 0;
    h.view.onMessage = [&](const QString&) { busyWhileShown = h.view.busy; };
    QCOMPARE(h.runScript(dir.path(), "_DM \"a\"\n_DM \"b\"\n"), 1);
    QCOMPARE(h.view.messages, (QStringList{"a", "b"}));
    QCOMPARE(h.reader.nextRow(), 2);
    QCOMPARE(busyWhileShown, 1);
    QCOMPARE(h.view.busy, 0);
    QCOMPARE(h.view.focusCalls, 1);
    QCOMPARE(h.view.lastStatus(), kSuccess);
}

void tst_reader::messageKindsAndBusy() {
    // The view hears each message with its kind: a script's own text is information, the
    // loader's error is an error (the console runner fails on it). The picked script keeps
    // the engine busy from before its first message to after its last, and is not ready for
    // another meanwhile.
    EngineHarness h(0.05);
    QTemporaryDir dir;
    QList<int> busyWhileShown;
    QList<bool> readyWhileShown;
    h.view.onMessage = [&](const QString&) {
        busyWhileShown << h.view.busy;
        readyWhileShown << h.view.buttonsEnabled;
    };
    QCOMPARE(h.runScript(dir.path(), "_DM \"note\"\n_LF absent.bin\n"), 1);
    QCOMPARE(h.view.messages,
             (QStringList{"note", "Error! Unable to open file absent.bin. Cannot upload file."}));
    QCOMPARE(h.view.kinds, (QList<MessageKind>{MessageKind::Information, MessageKind::Error}));
    QCOMPARE(busyWhileShown, (QList<int>{1, 1}));
    QCOMPARE(readyWhileShown, (QList<bool>{false, false}));
    QCOMPARE(h.view.busy, 0);
    QVERIFY(h.view.buttonsEnabled);
    QCOMPARE(h.view.focusCalls, 1);
}

void tst_reader::runAfterFinish() {
    // The finish of one script does not end the next one at its first line, and the next
    // script goes on counting rows where the last one stopped unless the table is emptied.
    EngineHarness h(0.05);
    ScriptRun run(h);
    QCOMPARE(run.run("_DM \"a\"\n_FI\n_DM \"b\"\n"), 1);
    QCOMPARE(h.reader.runScript(run.path), true); // as AUTOMATIC mode does: no clearScript
    QCOMPARE(h.view.messages, (QStringList{"a", "a"}));
    QCOMPARE(h.reader.nextRow(), 4);
    QCOMPARE(run.run("_DM \"c\"\n_DM \"d\"\n"), 1);
    QCOMPARE(h.view.messages, (QStringList{"a", "a", "c", "d"}));
    QCOMPARE(h.reader.nextRow(), 2);
}

QTEST_GUILESS_MAIN(tst_reader)
#include "tst_reader.moc"
