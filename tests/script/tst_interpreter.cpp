// The script command interpreter: the commands run from small scripts, without a unit where
// the command needs none, else against the simulated unit on a pseudo-terminal.

#include "EngineFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <algorithm>

using namespace flash;
using namespace flash::test;

namespace {

const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");
const QString kTerminated = QStringLiteral("Script file reading terminated by user/error(s).");
const QString kTcNoResponse =
    QStringLiteral("Error! Unable to get response from unit(_TC)! Exiting script");
const QString kTcNoLoader = QStringLiteral("Error! Unit not in Loader Mode! Exiting script");
const QString kNoReply = QStringLiteral("Error! No response detected with _QC command");
const QString kTimeout = QStringLiteral("Timeout error! RS232 connection failure! Please check "
                                        "RS232 connection. Exiting script.");
const QString kPortClosed =
    QStringLiteral("Error! COM port is closed. Check RS232 connection. Exiting script.");

} // namespace

class tst_interpreter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void commandsWithoutUnit_data();
    void commandsWithoutUnit();
    void loaderMode_data();
    void loaderMode();
    void unitAtItsMonitorGetsTheLoaderCommandAtOnce();
    void uploadCheckLooksForTheLastWaitsPrompt_data();
    void uploadCheckLooksForTheLastWaitsPrompt();
    void unitThatReboots_data();
    void unitThatReboots();
    void unitThatNeverTakesTheLoaderCommand();
    void queries_data();
    void queries();
    void sendCommand_data();
    void sendCommand();
    void delayWithoutPause();
    void delayServesEvents();
    void hugeDelayEndsWithTheWindow_data();
    void hugeDelayEndsWithTheWindow();
    void lineLost_data();
    void lineLost();
};

void tst_interpreter::commandsWithoutUnit_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("promptChar2");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("completed");

    QTest::newRow("argument forms of a message")
        << QByteArray("_DM\"no blank\"\n_DMX \"fourth letter\"\n_DM\t\"tab\"\n_DM \"a^Mb^M^M\"\n"
                      "_DM \"not a quote at the end!\n_DM \"blank at the end\" \n")
        << QStringList{"no blank", "fourth letter",          "tab",
                       "a\rb\r\r", "not a quote at the end", "blank at the end\""}
        << ">" << 6 << true;
    QTest::newRow("line ends right after the quote: empty text")
        << QByteArray("_DM \"\n") << QStringList{""} << ">" << 1 << true;
    QTest::newRow("ignored lines")
        << QByteArray("_DM no quote\n_dm \"lower\"\n_Dm \"mixed\"\n_XY \"unknown\"\n_\n_D\n")
        << QStringList{} << ">" << 6 << true;
    QTest::newRow("gated load commands ignored while their flag is clear")
        << QByteArray("_LA 1000\n_LV 1.0\n_LD\n_DM \"after\"\n") << QStringList{"after"} << ">" << 4
        << true;
    QTest::newRow("_PC takes the character after the quote")
        << QByteArray("_PC \"%\"\n") << QStringList{} << "%" << 1 << true;
    QTest::newRow("_PC without a blank or closing quote")
        << QByteArray("_PC\"%") << QStringList{} << "%" << 1 << true;
    QTest::newRow("_PC with nothing after its quote ignored")
        << QByteArray("_PC \"\n_PC %\n_pc \"%\"\n") << QStringList{} << ">" << 3 << true;
    // A command for the unit on a closed port fails the script, as the command time-out does;
    // _QC forgets the earlier reply first, so no comparison can branch on it.
    QTest::newRow("_SC on a closed port") << QByteArray("_SC \"VER\"\n_DM \"after\"\n")
                                          << QStringList{kPortClosed} << ">" << 0 << false;

    QTest::newRow("comparisons on an empty reply")
        << QByteArray("_CE \"\" _DM \"equal\"\n_CS \"\" _DM \"contains\"\n_CE \"x\" _DM \"no\"\n"
                      "_CS \"x\" _DM \"no\"\n_CE \"\\r\\n\" _DM \"line ends\"\n")
        << QStringList{"equal", "contains"} << ">" << 7 << true;
    QTest::newRow("match without a rest")
        << QByteArray("_CE \"\"\n_CS \"\"   \n")
        << QStringList{"Error! No line found after successful _CR",
                       "Error! No line found after successful _CS"}
        << ">" << 2 << true;
    QTest::newRow("rest not starting with _ ignored")
        << QByteArray("_CS \"\" \t_DM \"tab\"\n_CS \"\" DM \"x\"\n") << QStringList{} << ">" << 2
        << true;
    QTest::newRow("no closing quote: line ignored")
        << QByteArray("_CS \"abc _DM x\n_CE \"\n") << QStringList{} << ">" << 2 << true;
    QTest::newRow("nested comparisons") << QByteArray("_CS \"\" _CE \"\" _DM \"nested\"\n")
                                        << QStringList{"nested"} << ">" << 3 << true;
    QTest::newRow("rest that fails stops the script")
        << QByteArray("_CS \"\" _TC \"^M\"\n_DM \"not reached\"\n") << QStringList{kTcNoResponse}
        << ">" << 0 << false;
    QTest::newRow("rest with _PC")
        << QByteArray("_CS \"\" _PC \"!\"\n") << QStringList{} << "!" << 2 << true;

    QTest::newRow("_QC on a closed port: the earlier reply is not taken")
        << QByteArray("_QC \"VER\"\n_CE \"OLD REPLY\" _DM \"old\"\n") << QStringList{kPortClosed}
        << ">" << 0 << false;
    QTest::newRow("comparison after a failed _QC on a closed port")
        << QByteArray("_CS \"\" _QC \"VER\"\n_DM \"not reached\"\n") << QStringList{kPortClosed}
        << ">" << 0 << false;
}

void tst_interpreter::commandsWithoutUnit() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, messages);
    QFETCH(QString, promptChar2);
    QFETCH(int, row);
    QFETCH(bool, completed);

    EngineHarness h(kVirtualTime);
    // A query must forget the reply of an earlier one, whatever becomes of it.
    if (script.contains("_QC"))
        h.interpreter.setKeptReply("OLD REPLY");
    QTemporaryDir dir;
    QCOMPARE(h.runScript(dir.path(), script), completed ? 1 : 0);
    if (script.contains("_QC"))
        QCOMPARE(h.interpreter.keptReply(), QByteArray());
    QCOMPARE(h.view.messages, messages);
    QCOMPARE(QString(QLatin1Char(h.interpreter.values().loaderPrompt)), promptChar2);
    QCOMPARE(h.reader.nextRow(), row);
    QCOMPARE(h.load.plan().steps, UploadSteps{});
    QCOMPARE(h.view.lastStatus(), completed ? kSuccess : QStringLiteral(" "));
}

void tst_interpreter::loaderMode_data() {
    QTest::addColumn<bool>("unitPresent");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<char>("waitPromptChar");

    const QByteArray tc = "_TC \"^M\"\n_DM \"after\"\n";
    QTest::newRow("loader command sent after the first wait")
        << true << QStringList{} << tc << QStringList{"after"} << '>';
    QTest::newRow("text that enters loader mode itself")
        << true << QStringList{} << QByteArray("_TC \"LOADR^M\"\n_DM \"after\"\n")
        << QStringList{"after"} << '>';
    QTest::newRow("loader prompt changed by _PC")
        << true << QStringList{"--loader-prompt", "%"} << QByteArray("_PC \"%\"\n" + tc)
        << QStringList{"after"} << '%';
    QTest::newRow("unit shows only its monitor prompt")
        << true << QStringList{"--no-loader"} << tc << QStringList{kTcNoLoader} << '#';
    QTest::newRow("silent unit") << true << QStringList{"--silent"} << tc
                                 << QStringList{kTcNoResponse} << '#';
    // On a closed port no wait runs.
    QTest::newRow("closed port") << false << QStringList{} << tc << QStringList{kTcNoResponse}
                                 << '\0';
}

void tst_interpreter::loaderMode() {
    QFETCH(bool, unitPresent);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, messages);
    QFETCH(char, waitPromptChar);

    SimUnit unit;
    EngineHarness h(0.05);
    const PromptWaits waits(h.engine);
    if (unitPresent) {
        QVERIFY(unit.start(options));
        QVERIFY(h.openPort(1));
    }
    QTemporaryDir dir;
    const bool entered = messages.last() == QLatin1String("after");
    QCOMPARE(h.runScript(dir.path(), script), entered ? 1 : 0);
    QCOMPARE(h.view.messages, messages);
    QCOMPARE(waits.last(), waitPromptChar ? Trace::character(waitPromptChar) : QString());
    if (entered) {
        // The unit is in loader mode now: a bare CR brings its loader prompt at once.
        QCOMPARE(h.link.waitForPrompt({waitPromptChar, "\r"}), true);
    } else {
        QCOMPARE(h.view.lastStatus(), QStringLiteral(" "));
        QVERIFY(h.view.buttonsEnabled);
    }
}

// _LD's check before the header looks for the prompt the last prompt wait looked for: the
// loader's after a _TC (as it was then, a later _PC aside), and for a script without _TC the
// one the port search found the unit with.
void tst_interpreter::uploadCheckLooksForTheLastWaitsPrompt_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<char>("checkPrompt");
    QTest::newRow("no _TC: the port search's prompt") << QStringList{} << QByteArray() << '#';
    QTest::newRow("_TC") << QStringList{} << QByteArray("_TC \"LOADR^M\"\n") << '>';
    QTest::newRow("_PC after _TC: the prompt _TC waited for")
        << QStringList{} << QByteArray("_TC \"LOADR^M\"\n_PC \"%\"\n") << '>';
    QTest::newRow("_PC before _TC: the new loader prompt")
        << QStringList{"--loader-prompt", "%"} << QByteArray("_PC \"%\"\n_TC \"LOADR^M\"\n") << '%';
}

void tst_interpreter::uploadCheckLooksForTheLastWaitsPrompt() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, before);
    QFETCH(char, checkPrompt);

    SimUnit unit;
    QVERIFY(unit.start(options));
    EngineHarness h(0.05);
    QVERIFY(h.connect(1));
    QStringList trace;
    h.engine.setTrace([&trace](const QString& line) { trace << line; });
    QTemporaryDir dir;
    QFile image(QDir(dir.path()).filePath(QStringLiteral("img.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(100, 'i'));
    image.close();
    h.runScript(dir.path(), before + "_LF img.bin\n_LA 0x4000\n_LV v1\n_LD\n");
    const auto ld = std::find_if(trace.cbegin(), trace.cend(), [](const QString& line) {
        return line.startsWith(QLatin1String("line ")) && line.endsWith(QLatin1String(": _LD"));
    });
    QVERIFY2(ld != trace.cend(), qPrintable(trace.join(QLatin1Char('\n'))));
    const QStringList afterLd(ld, trace.cend());
    const auto check = std::find_if(afterLd.cbegin(), afterLd.cend(), [](const QString& line) {
        return line.startsWith(QLatin1String("wait for prompt "));
    });
    QVERIFY2(check != afterLd.cend(), qPrintable(afterLd.join(QLatin1Char('\n'))));
    QVERIFY2(
        check->startsWith(QStringLiteral("wait for prompt %1 ").arg(Trace::character(checkPrompt))),
        qPrintable(*check));
}

void tst_interpreter::unitAtItsMonitorGetsTheLoaderCommandAtOnce() {
    // The unit answers _TC's carriage return with its monitor prompt and waits: the loader
    // command follows once that answer has stood for 100 ms, not after the whole wait; and the
    // unit answers the loader command with its loader prompt: the carriage return that asks for
    // it follows once that has stood for 100 ms, not after the whole pause. On real time.
    SimUnit unit;
    QVERIFY(unit.start({}));
    EngineHarness h(1.0);
    const PromptWaits waits(h.engine);
    QVERIFY(h.openPort(1));
    QTemporaryDir dir;
    const qint64 start = h.clock.elapsedMs();
    QCOMPARE(h.runScript(dir.path(), "_TC \"^M\"\n_DM \"after\"\n"), 1);
    const qint64 took = h.clock.elapsedMs() - start;
    qInfo("_TC took %lld ms", took);
    QCOMPARE(h.view.messages, QStringList{"after"});
    QCOMPARE(waits.last(), Trace::character('>'));
    // The first wait alone used to last 65 ticks (3575 ms), the pause after the loader command
    // 1000 ms; the 100 ms pause at the start remains.
    QVERIFY2(took < 100 + 1000, qPrintable(QString::number(took)));
}

// A unit told to reboot drops its input while it boots and prints its banner in two pieces:
// a boot ROM line, and 400 ms later (or as given) the rest with the monitor prompt. A first
// piece that ends in the monitor prompt looks like a unit waiting at its monitor, so the loader
// command can go out while the unit still boots and be lost: _TC must send it again once the
// unit answers a carriage return with its monitor prompt. On real time, as the unit boots.
void tst_interpreter::unitThatReboots_data() {
    QTest::addColumn<QStringList>("boot");
    QTest::addColumn<int>("loaderCommands"); // how often the loader command goes out

    const QStringList romPrompt{"--boot-rom", "Boot ROM 1.2 #"};
    QTest::newRow("boot ROM line ends in the monitor prompt") << romPrompt << 2;
    QTest::newRow("boot ROM line without a prompt")
        << QStringList{"--boot-rom", "Boot ROM 1.2 *"} << 1;
    QTest::newRow("monitor prompt in the boot ROM line, the rest 2.5 s later")
        << romPrompt + QStringList{"--boot-rom-ms", "2500"} << 2;
    QTest::newRow("monitor prompt in the boot ROM line after a quiet second")
        << romPrompt + QStringList{"--boot-ms", "1000"} << 2;
    QTest::newRow("quiet boot, then the banner") << QStringList{} << 1;
}

void tst_interpreter::unitThatReboots() {
    QFETCH(QStringList, boot);
    QFETCH(int, loaderCommands);

    SimUnit unit;
    // A banner without the loader prompt in it (the default one has a '>').
    QVERIFY(unit.start(QStringList{"--reboot-on", "reboot", "--banner", "Monitor 3.1"} + boot));
    EngineHarness h(1.0);
    QStringList trace;
    h.engine.setTrace([&](const QString& line) { trace << line; });
    QVERIFY(h.openPort(1));
    QTemporaryDir dir;
    QElapsedTimer took;
    took.start();
    const int result = h.runScript(dir.path(), "_SC \"reboot\"\n_TC \"^M\"\n_DM \"after\"\n");
    qInfo("the script ended %lld ms after its start", took.elapsed());
    QCOMPARE(h.view.messages, QStringList{"after"});
    QCOMPARE(result, 1);
    QVERIFY2(unit.output().split(QLatin1Char('\n')).contains(QLatin1String("reboot")),
             qPrintable(unit.output()));
    const PromptWaits waits{trace};
    QCOMPARE(waits.last(), Trace::character('>'));
    // The trace tells each loader command sent again.
    const QString again =
        QStringLiteral("the unit is still at its monitor prompt '#': the loader command again");
    QCOMPARE(trace.count(QStringLiteral("sent \"LOADR\\r\"")), loaderCommands);
    QCOMPARE(trace.count(again), loaderCommands - 1);
    // The unit is in loader mode now: a bare CR brings its loader prompt at once.
    QCOMPARE(h.link.waitForPrompt({'>', "\r"}), true);
}

void tst_interpreter::unitThatNeverTakesTheLoaderCommand() {
    // A unit that answers every carriage return with its monitor prompt and never takes the
    // loader command: the loader command goes out at once after the first wait and again at
    // once after the unit's answer; the third not before the first wait would have run its
    // whole time, and the waits after that one run their whole time.
    SimUnit unit;
    QVERIFY(unit.start({"--no-loader"}));
    EngineHarness h(0.05);
    QList<std::pair<qint64, QString>> trace; // loader milliseconds, line
    h.engine.setTrace([&](const QString& line) { trace.append({h.clock.elapsedMs(), line}); });
    QVERIFY(h.openPort(1));
    QTemporaryDir dir;
    QCOMPARE(h.runScript(dir.path(), "_TC \"^M\"\n"), 0);
    QCOMPARE(h.view.messages, QStringList{kTcNoLoader});

    QVERIFY(!trace.isEmpty());
    const qint64 began = trace.first().first; // the line's start, 100 ms before its text
    QList<qint64> loaderAt;
    QStringList afterLast; // the outcomes of the waits after the last loader command
    for (const auto& [at, line] : std::as_const(trace)) {
        if (line == QLatin1String("sent \"LOADR\\r\"")) {
            loaderAt << at - began;
            afterLast.clear();
        } else if (line.startsWith(QLatin1String("no prompt ")) ||
                   line.startsWith(QLatin1String("prompt "))) {
            afterLast << line.section(QLatin1String(" after "), 0, 0);
        }
    }
    const qint64 wholeFirstWait = 100 + kShortPromptTicks * Clock::kTickMs;
    QCOMPARE(loaderAt.size(), 3);
    QVERIFY2(loaderAt[1] < wholeFirstWait, qPrintable(QString::number(loaderAt[1])));
    QVERIFY2(loaderAt[2] >= wholeFirstWait, qPrintable(QString::number(loaderAt[2])));
    const QString whole = QStringLiteral("no prompt '>' within 65 ticks, 3575 ms: timed out");
    QCOMPARE(afterLast, (QStringList{whole, whole, whole, QStringLiteral("prompt '#' came")}));
}

void tst_interpreter::queries_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("row");

    const QStringList version{"--reply", "VER=VERSION 1.2.3"};
    QTest::newRow("reply kept and compared")
        << version
        << QByteArray("_QC \"VER\"\n"
                      "_CE \"VERSION 1.2.3\" _DM \"equal\"\n"
                      "_CE \"VERSION 1.2\" _DM \"prefix is not equal\"\n"
                      "_CE \"version 1.2.3\" _DM \"case matters\"\n"
                      "_CS \"ON 1.2\" _DM \"contains\"\n"
                      "_CS \"1.3\" _DM \"not contained\"\n"
                      "_CS \"\" _DM \"empty text occurs\"\n"
                      "_CE \"\" _DM \"empty text equals only an empty reply\"\n"
                      "_CE \"VERSION 1.2.3\\r\\n\" _DM \"line ends never match\"\n")
        << QStringList{"equal", "contains", "empty text occurs"} << QByteArray("VERSION 1.2.3")
        << true << 12;
    QTest::newRow("^M in a query becomes a blank")
        << QStringList{"--reply", "GET X=VALUE-OF-X"}
        << QByteArray("_QC \"GET^MX\"\n_CE \"VALUE-OF-X\" _DM \"got it\"\n")
        << QStringList{"got it"} << QByteArray("VALUE-OF-X") << true << 3;
    QTest::newRow("prompt before position 10 is part of the reply")
        << QStringList{"--reply", "VER=a#b>cdefghijkl"}
        << QByteArray("_QC \"VER\"\n_CE \"a#b>cdefghijkl\" _DM \"whole\"\n") << QStringList{"whole"}
        << QByteArray("a#b>cdefghijkl") << true << 3;
    QTest::newRow("prompt followed by a byte in the same delivery stays")
        << QStringList{"--reply", "VER=abcdefghij>"}
        << QByteArray("_QC \"VER\"\n_CE \"abcdefghij>\" _DM \"prompt kept\"\n")
        << QStringList{"prompt kept"} << QByteArray("abcdefghij>") << true << 3;
    QTest::newRow("shorter reply replaces the longer one")
        << QStringList{"--reply", "LONG=A-MUCH-LONGER-REPLY-0123456789", "--reply", "SHORT=B-0123"}
        << QByteArray("_QC \"LONG\"\n_QC \"SHORT\"\n_CE \"B-0123\" _DM \"only the new\"\n")
        << QStringList{"only the new"} << QByteArray("B-0123") << true << 4;
    QTest::newRow("reply of only line ends")
        << QStringList{"--reply", "VER=^M^J^M^J^M^J^M^J"}
        << QByteArray("_QC \"VER\"\n_DM \"goes on\"\n") << QStringList{kNoReply, "goes on"}
        << QByteArray() << true << 2;
    QTest::newRow("_CE whose rest is _FI")
        << version << QByteArray("_QC \"VER\"\n_CE \"VERSION 1.2.3\" _FI\n_DM \"not reached\"\n")
        << QStringList{} << QByteArray("VERSION 1.2.3") << true << 3;
    QTest::newRow("_CE whose rest is _FI, no match")
        << version << QByteArray("_QC \"VER\"\n_CE \"VERSION 9\" _FI\n_DM \"reached\"\n")
        << QStringList{"reached"} << QByteArray("VERSION 1.2.3") << true << 3;

    // The prompt of "\r\nOK\r\n#" stands at position 6, below 10: the reply never ends and the
    // command timer stops the script. Only what was collected counts as the reply.
    QTest::newRow("time-out: prompt below position 10")
        << QStringList{"--reply", "LONG=A-MUCH-LONGER-REPLY-0123456789", "--reply", "OK=OK"}
        << QByteArray("_QC \"LONG\"\n_QC \"OK\"\n_DM \"not reached\"\n") << QStringList{kTimeout}
        << QByteArray("OK#") << false << 2;
    QTest::newRow("time-out: silent unit")
        << QStringList{"--silent"} << QByteArray("_QC \"VER\"\n_DM \"not reached\"\n")
        << QStringList{kTimeout, kNoReply} << QByteArray() << false << 1;
}

void tst_interpreter::queries() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, response);
    QFETCH(bool, completed);
    QFETCH(int, row);

    SimUnit unit;
    QVERIFY(unit.start(options));
    // The 200 ms pause before the CR lets the unit's echo arrive before it is flushed away.
    EngineHarness h(0.25);
    QVERIFY(h.openPort(1)); // found earlier; the unit may fall silent afterwards
    QTemporaryDir dir;
    QCOMPARE(h.runScript(dir.path(), script), completed ? 1 : 0);
    QCOMPARE(h.view.messages, messages);
    QCOMPARE(h.interpreter.keptReply(), response);
    QCOMPARE(h.link.collector().minLength(), 10);
    QCOMPARE(h.reader.nextRow(), row);
    QCOMPARE(h.view.lastStatus(), completed ? kSuccess : kTerminated);
    QCOMPARE(h.reader.lastRunEnd(),
             completed ? ScriptReader::RunEnd::Complete : ScriptReader::RunEnd::Stopped);
}

void tst_interpreter::sendCommand_data() {
    QTest::addColumn<QByteArray>("script");
    // What the unit sent back: its echo (without CRs) and its answer to each line it saw.
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("^M inside sends a CR there and one at the end")
        << QByteArray("_SC \"A^MB\"\n") << QByteArray("A\r\nANSWER-A\r\n#B\r\nANSWER-B\r\n#");
    QTest::newRow("^M^M at the end")
        << QByteArray("_SC \"A^M^M\"\n") << QByteArray("A\r\nANSWER-A\r\n#\r\n#\r\n#");
    QTest::newRow("empty text sends one CR") << QByteArray("_SC \"\"\n") << QByteArray("\r\n#");
    QTest::newRow("no quote sends nothing") << QByteArray("_SC A\n") << QByteArray();
    QTest::newRow("lower case sends nothing") << QByteArray("_sc \"A\"\n") << QByteArray();
}

void tst_interpreter::sendCommand() {
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, received);
    SimUnit unit;
    QVERIFY(unit.start({"--reply", "A=ANSWER-A", "--reply", "B=ANSWER-B"}));
    EngineHarness h(0.05);
    QVERIFY(h.openPort(1));
    QByteArray seen;
    connect(&h.comPort, &ComPort::dataReceived, this,
            [&](const QByteArray& bytes) { seen += bytes; });
    QTemporaryDir dir;
    QCOMPARE(h.runScript(dir.path(), script), 1);
    QCOMPARE(h.view.messages, QStringList());
    QTRY_COMPARE(seen, received);
    QTest::qWait(100); // nothing more comes
    QCOMPARE(seen, received);
}

void tst_interpreter::delayWithoutPause() {
    // A negative number read as a large one would pause for hours.
    EngineHarness h(kVirtualTime);
    QTemporaryDir dir;
    QCOMPARE(h.runScript(dir.path(), "_DY 0\n_DY -1\n_DY -100000\n_DY\n_DY\t100000\n_DY abc\n"), 1);
    QCOMPARE(h.clock.elapsedMs(), 0);
    QCOMPARE(h.reader.nextRow(), 6);
}

void tst_interpreter::delayServesEvents() {
    // _DY 30 pauses 300 ms and serves window events meanwhile.
    EngineHarness h(1.0);
    QTemporaryDir dir;
    bool fired = false;
    QTimer::singleShot(50, this, [&] { fired = true; });
    bool firedBeforeTheNextLine = false;
    h.view.onMessage = [&](const QString&) { firedBeforeTheNextLine = fired; };
    QElapsedTimer t;
    t.start();
    QCOMPARE(h.runScript(dir.path(), "_DY 30\n_DM \"after\"\n"), 1);
    QVERIFY2(t.elapsed() >= 290, QByteArray::number(t.elapsed()));
    QVERIFY(firedBeforeTheNextLine);
}

void tst_interpreter::hugeDelayEndsWithTheWindow_data() {
    QTest::addColumn<QByteArray>("number");
    QTest::newRow("ten times does not fit") << QByteArray("922337203685477581");
    QTest::newRow("does not fit at all") << QByteArray("99999999999999999999999");
}

void tst_interpreter::hugeDelayEndsWithTheWindow() {
    QFETCH(QByteArray, number);
    EngineHarness h(kVirtualTime);
    QTemporaryDir dir;
    // The window closes while the pause runs, 100 ms into it: the pause ends then and no
    // further line runs.
    ClockTimer closing(h.clock);
    closing.setSingleShot(true);
    connect(&closing, &ClockTimer::timeout, this, [&] { QVERIFY(h.engine.closeQuery()); });
    closing.start(100);
    QCOMPARE(h.runScript(dir.path(), "_DY " + number + "\n_DM \"not reached\"\n"), 0);
    QCOMPARE(h.clock.elapsedMs(), 100);
    QCOMPARE(h.view.messages, QStringList());
}

// The unit goes away between commands (the line closes after its answer to the query) or
// answers a command by closing the line: the command that meets the closed port fails the
// script with its message; no comparison branches on an earlier reply, nothing ends as a
// success.
void tst_interpreter::lineLost_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("next"); // the line after the first query
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gone"); // the line is gone before the next command

    const QStringList afterQuery{QStringLiteral("--hangup-after-commands"), QStringLiteral("2")};
    QTest::newRow("_QC after the line is lost")
        << afterQuery << QByteArray("_QC \"VER\"\n") << kPortClosed << true;
    QTest::newRow("_SC after the line is lost")
        << afterQuery << QByteArray("_SC \"VER\"\n") << kPortClosed << true;
    QTest::newRow("_TC after the line is lost")
        << afterQuery << QByteArray("_TC \"^M\"\n") << kTcNoResponse << true;
    QTest::newRow("query answered by closing the line")
        << QStringList{QStringLiteral("--hangup-on"), QStringLiteral("VER 2")}
        << QByteArray("_QC \"VER 2\"\n") << kPortClosed << false;
}

void tst_interpreter::lineLost() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, next);
    QFETCH(QString, message);
    QFETCH(bool, gone);
    SimUnit unit;
    QVERIFY(unit.start(options +
                       QStringList{QStringLiteral("--reply"), QStringLiteral("VER=VERSION 1.0")}));
    EngineHarness h(0.1);
    QVERIFY(h.discovery.probePort(1, h.interpreter.prompts()));
    // Once the first answer is in, the line is given time to go: the next command meets a port
    // that is already closed, or closes while it waits.
    h.view.onMessage = [&](const QString& text) {
        if (gone && text == QLatin1String("answered"))
            (void)QTest::qWaitFor([&] { return !h.comPort.isOpen(); }, 2000);
    };
    QTemporaryDir dir;
    QCOMPARE(h.runScript(dir.path(), "_TC \"^M\"\n_QC \"VER\"\n_DM \"answered\"\n" + next +
                                         "_CS \"1.0\" _DM \"matched\"\n_DM \"after\"\n"),
             0);
    QCOMPARE(h.view.messages, QStringList({QStringLiteral("answered"), message}));
    QVERIFY(!h.comPort.isOpen());
    QCOMPARE(h.interpreter.keptReply(),
             next.startsWith("_QC") ? QByteArray() : QByteArray("VERSION 1.0"));
    QVERIFY(h.view.lastStatus() != kSuccess);
}

QTEST_GUILESS_MAIN(tst_interpreter)
#include "tst_interpreter.moc"
