// The trace of what the engine does: the script lines run, the texts sent, the prompt waits and
// their outcome, the reply kept for _CE/_CS and each comparison with its outcome, against the
// simulated unit on a pseudo-terminal; and the console runner's --trace.
// Durations are matched by their form only (and by bounds the waits guarantee), never exactly.

#include "EngineFixture.h"

#include "cli/CliOptions.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace flash;
using namespace flash::test;

namespace {

// The message texts are compared exactly, through the messages column of scripts(), while the
// constants further down are regular expressions for trace lines.
const QString kTimeout = QStringLiteral("Timeout error! RS232 connection failure! Please check "
                                        "RS232 connection. Exiting script.");
const QString kTcNoResponse =
    QStringLiteral("Error! Unable to get response from unit(_TC)! Exiting script");

// Patterns for lines that come again and again.
QString sent(const QString& escaped) {
    // The argument is the text as the trace spells it, so a carriage return is given as two
    // characters, a backslash and an r. Escaping makes the pattern match those two characters;
    // unescaped, \r would ask for a real carriage return and the line would not match.
    return QStringLiteral("sent \"%1\"").arg(QRegularExpression::escape(escaped));
}
// Escaped as a whole because the parentheses are part of the trace text; left bare they would form
// a group, and compareTrace() would take its content for a duration. The figures belong together:
// 65 ticks of 55 ms are 3575 ms.
const QString kWaitLoader =
    QRegularExpression::escape(QStringLiteral("wait for prompt '>' (up to 65 ticks, 3575 ms)"));
const QString kWaitMonitor =
    QRegularExpression::escape(QStringLiteral("wait for prompt '#' (up to 65 ticks, 3575 ms)"));
// The group around the digits hands the duration to compareTrace(); a pattern without a group is
// matched by its form alone.
const QString kLoaderCame = QStringLiteral("prompt '>' came after (\\d+) ms");
const QString kNoLoader =
    QStringLiteral("no prompt '>' within 65 ticks, 3575 ms: timed out after (\\d+) ms");
// A wait for '>' that ends early because the unit shows the other prompt. It is no time-out, so
// compareTrace() gives it bounds of its own.
const QString kMonitorAnswered = QStringLiteral(
    "no prompt '>': the unit answered with prompt '#' and waits; ended after (\\d+) ms");
const QString kPauseEnded = QStringLiteral("pause ended by prompt '>' after (\\d+) ms");
// The counterpart of kPauseEnded for a unit that stays silent; the line holds no measured time, so
// there is no group.
const QString kPauseWhole = QStringLiteral("pause 1000 ms: no prompt '>' ended it");
const QString kNoMonitor =
    QStringLiteral("no prompt '#' within 65 ticks, 3575 ms: timed out after (\\d+) ms");
const QString kReplyWait = QRegularExpression::escape(
    QStringLiteral("wait for the reply: ends at prompt '#' or '>' from position 10 on, up to "
                   "4000 ms"));
const QString kQueryVer = QStringLiteral("line 1: _QC \"VER\"");

// Every line must match its pattern whole, in order, and nothing more may follow. A duration
// caught by a pattern's group must lie within what the wait guarantees: a prompt that came
// within its limit, a time-out not before it.
void compareTrace(const QStringList& lines, const QStringList& patterns) {
    // Joined once so that a failure can show the whole trace, which helps to see where an extra or
    // missing line shifted the rest.
    const QByteArray all = lines.join(QLatin1Char('\n')).toLocal8Bit();
    // The count is checked first because the loop indexes patterns by the position in lines; with
    // fewer patterns than lines it would read past the end.
    QVERIFY2(lines.size() == patterns.size(),
             ("the trace has " + QByteArray::number(lines.size()) + " lines, expected " +
              QByteArray::number(patterns.size()) + ":\n" + all)
                 .constData());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Anchoring ties the match to both ends of the line, so a pattern cannot pass on a line
        // that merely contains its text.
        const QRegularExpression re(QRegularExpression::anchoredPattern(patterns[i]));
        // An invalid expression never matches, so without this check a slip in a pattern would
        // look like a wrong trace line.
        QVERIFY2(re.isValid(), qPrintable(patterns[i]));
        const QRegularExpressionMatch m = re.match(lines[i]);
        // The line number is filled in first, then the three texts in a single call, which
        // replaces their markers in one pass. A '%' followed by a digit inside a trace text is
        // therefore not taken for a marker.
        QVERIFY2(m.hasMatch(),
                 qPrintable(QStringLiteral("line %1 \"%2\" does not match \"%3\"; "
                                           "the trace:\n%4")
                                .arg(i + 1)
                                .arg(lines[i], patterns[i], QString::fromLocal8Bit(all))));
        if (m.lastCapturedIndex() < 1)
            continue;
        const qint64 ms = m.captured(1).toLongLong();
        // The bound is chosen by the pattern's text, so a row must use kLoaderCame itself to get
        // it. It leaves one tick of slack: 66 * 55 is 3630 ms, against the 3575 ms the wait
        // allows.
        if (patterns[i] == kLoaderCame)
            QVERIFY2(ms <= 66 * 55, qPrintable(lines[i]));
        else if (patterns[i] == kMonitorAnswered || patterns[i] == kPauseEnded)
            QVERIFY2(ms >= 100 && ms < 1000, qPrintable(lines[i])); // after 100 ms of quiet
        else if (lines[i].contains(QLatin1String("timed out")))
            QVERIFY2(ms >= 65 * 55, qPrintable(lines[i]));
        else if (lines[i].contains(QLatin1String("command time-out")))
            QVERIFY2(ms >= 3800, qPrintable(lines[i])); // 4000 ms from before the 200 ms pause
    }
}

} // namespace

// Qt Test pairs scripts() and option() with the _data slot of the same name and runs them once per
// row. scripts() and offByDefault() drive an engine inside this process, consoleRunner() starts
// the command-line program as a process of its own, and option() checks only how arguments are
// parsed.
class tst_trace : public QObject {
    Q_OBJECT
private slots:
    // Runs before the other slots, so the ports are isolated before a SimUnit enters its device in
    // the port map.
    void initTestCase() { isolatePorts(); }
    void scripts_data();
    void scripts();
    void offByDefault();
    void option_data();
    void option();
    void consoleRunner();
};

// Each row streams its values in column order, and the column names must stay those that scripts()
// fetches. The patterns describe the complete trace, so a line added to the engine's trace has to
// be added to each row it touches.
void tst_trace::scripts_data() {
    QTest::addColumn<QStringList>("unit");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<QStringList>("messages");

    const QStringList version{"--reply", "VER=VERSION 2.0.3"};
    // The collected reply may have other text around the version, but the kept pattern below
    // demands the bare version. Together they check that the surroundings are dropped before _CE
    // and _CS compare.
    const QString reply = QStringLiteral("reply complete after \\d+ ms: \"[^\"]*VERSION 2\\.0\\.3"
                                         "[^\"]*\"");
    const QString kept = QStringLiteral("reply kept for _CE/_CS: \"VERSION 2\\.0\\.3\"");
    const QStringList query{kQueryVer, sent("VER"), sent("\\r"), kReplyWait, reply, kept};

    // _CS looks for its text inside the reply: "VERSION 2" occurs in "VERSION 2.0.3", so the
    // command behind it runs. That command gets no "line" entry of its own; the comparison names
    // it.
    QTest::newRow("branch taken")
        << version << QByteArray("_QC \"VER\"\n_CS \"VERSION 2\" _DM \"two\"\n")
        << query + QStringList{QStringLiteral("line 2: _CS \"VERSION 2\" _DM \"two\""),
                               QRegularExpression::escape(QStringLiteral(
                                   "_CS: reply \"VERSION 2.0.3\" contains \"VERSION 2\": branch "
                                   "taken, runs _DM \"two\""))}
        << QStringList{"two"};
    QTest::newRow("branch not taken")
        << version << QByteArray("_QC \"VER\"\n_CE \"VERSION 2\" _FI\n_DM \"after\"\n")
        << query + QStringList{QStringLiteral("line 2: _CE \"VERSION 2\" _FI"),
                               QRegularExpression::escape(QStringLiteral(
                                   "_CE: reply \"VERSION 2.0.3\" does not equal \"VERSION 2\": "
                                   "branch not taken, skips _FI")),
                               QStringLiteral("line 3: _DM \"after\"")}
        << QStringList{"after"};
    QTest::newRow("branch taken into _FI, on a later line")
        << version
        << QByteArray("; comment\n\n_QC \"VER\"\n  _CE \"VERSION 2.0.3\" _FI\n_DM \"no\"\n")
        << QStringList{QStringLiteral("line 3: _QC \"VER\""),
                       sent("VER"),
                       sent("\\r"),
                       kReplyWait,
                       reply,
                       kept,
                       QStringLiteral("line 4: _CE \"VERSION 2\\.0\\.3\" _FI"),
                       QRegularExpression::escape(QStringLiteral(
                           "_CE: reply \"VERSION 2.0.3\" equals \"VERSION 2.0.3\": branch taken, "
                           "runs _FI")),
                       QStringLiteral("_FI \\(line 4\\): reading ends")}
        << QStringList{};
    // The trace shows the script line as written, with ^M, and the text sent with its carriage
    // return as \r. The unit answers the first '>' wait with '#', so LOADR is sent, its pause is
    // cut short by '>', and a further carriage return confirms the prompt.
    QTest::newRow("_TC: loader command after the first wait")
        << QStringList{} << QByteArray("_TC \"^M\"\n")
        << QStringList{QStringLiteral("line 1: _TC \"\\^M\""),
                       sent("\\r"),
                       kWaitLoader,
                       kMonitorAnswered,
                       sent("LOADR\\r"),
                       kPauseEnded,
                       sent("\\r"),
                       kWaitLoader,
                       kLoaderCame}
        << QStringList{};
    // Here the script itself sends LOADR, so the first wait already meets '>' and none of the
    // extra steps of the row above appear.
    QTest::newRow("_TC: text that enters loader mode")
        << QStringList{} << QByteArray("_TC \"LOADR^M\"\n")
        << QStringList{QStringLiteral("line 1: _TC \"LOADR\\^M\""), sent("LOADR\\r"), kWaitLoader,
                       kLoaderCame}
        << QStringList{};
    // Against a silent unit the whole ladder runs: four waits for '>', with the LOADR attempt
    // after the first, then one for '#'. That is five time-outs of 3575 ms and a pause of 1000 ms,
    // 18875 ms on the engine's clock, before the line fails and the second line is left unread.
    QTest::newRow("prompt that never comes")
        << QStringList{"--silent"} << QByteArray("_TC \"^M\"\n_DM \"not reached\"\n")
        << QStringList{QStringLiteral("line 1: _TC \"\\^M\""),
                       sent("\\r"),
                       kWaitLoader,
                       kNoLoader,
                       sent("LOADR\\r"),
                       kPauseWhole,
                       sent("\\r"),
                       kWaitLoader,
                       kNoLoader,
                       sent("\\r"),
                       kWaitLoader,
                       kNoLoader,
                       sent("\\r"),
                       kWaitLoader,
                       kNoLoader,
                       sent("\\r"),
                       kWaitMonitor,
                       kNoMonitor,
                       QStringLiteral("line 1 failed: reading ends")}
        << QStringList{kTcNoResponse};
    // An unanswered query still keeps a reply, the empty one. Reading ends by a stop request here,
    // not by a failed line as in the row above, and two messages are shown, in this order.
    QTest::newRow("reply that never comes")
        << QStringList{"--silent"} << QByteArray("_QC \"VER\"\n_DM \"not reached\"\n")
        << QStringList{kQueryVer,
                       sent("VER"),
                       sent("\\r"),
                       kReplyWait,
                       QStringLiteral("no reply: command time-out after (\\d+) ms; collected \"\""),
                       QStringLiteral("reply kept for _CE/_CS: \"\""),
                       QStringLiteral("stop requested \\(line 1\\): reading ends")}
        << QStringList{kTimeout, "Error! No response detected with _QC command"};
    // Ignored lines do not end the script and show no message; the trace alone tells of them. _DY
    // counts in steps of 10 ms: 5 gives 50 ms.
    QTest::newRow("lines that do nothing say why")
        << QStringList{} << QByteArray("_LA 0x100\n_XY \"x\"\n_PC \"%\"\n_DY 5\n")
        << QStringList{QStringLiteral("line 1: _LA 0x100"),
                       QStringLiteral("ignored: _LA needs a successful _LF before it"),
                       QStringLiteral("line 2: _XY \"x\""),
                       QStringLiteral("ignored: no command \"_XY\""),
                       QStringLiteral("line 3: _PC \"%\""),
                       QStringLiteral("loader prompt is now '%'"),
                       QStringLiteral("line 4: _DY 5"),
                       QStringLiteral("pause 50 ms")}
        << QStringList{};
    // Blocks are never traced: the upload is its begin and its end.
    QTest::newRow("upload")
        << QStringList{}
        << QByteArray("_TC \"LOADR^M\"\n_LP 1\n_LF image.bin\n_LA 0x8000\n_LV 1.0 a\n_LD\n")
        << QStringList{QStringLiteral("line 1: _TC \"LOADR\\^M\""),
                       sent("LOADR\\r"),
                       kWaitLoader,
                       kLoaderCame,
                       QStringLiteral("line 2: _LP 1"),
                       QStringLiteral("pause after an upload: 1000 ms"),
                       QStringLiteral("line 3: _LF image.bin"),
                       QStringLiteral("upload file: \"image.bin\""),
                       QStringLiteral("line 4: _LA 0x8000"),
                       QStringLiteral("load address \"0x8000\"; the file has 5000 bytes, checksum "
                                      "[0-9a-f]{1,4}"),
                       QStringLiteral("line 5: _LV 1.0 a"),
                       QStringLiteral("version: \"1\\.0 A\""),
                       QStringLiteral("line 6: _LD"),
                       sent("\\r"),
                       kWaitLoader,
                       kLoaderCame,
                       QStringLiteral("sent \"LF 0x8000 5000 [0-9a-f]{1,4} 1\\.0 A\\\\r\""),
                       QStringLiteral("upload of \"image\\.bin\" begins"),
                       sent("\\r"),
                       QRegularExpression::escape(QStringLiteral(
                           "wait for prompt '>' as the unit's last character (up to 65 ticks, "
                           "3575 ms)")),
                       QStringLiteral("prompt '>' came after \\d+ ms"),
                       QStringLiteral("upload of \"image\\.bin\" ended")}
        << QStringList{};
}

// Runs one row: the unit is started, the port opened, the script run, and then messages, trace and
// any upload are compared.
void tst_trace::scripts() {
    QFETCH(QStringList, unit);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, trace);
    QFETCH(QStringList, messages);

    SimUnit sim;
    // Must come before openPort(1), because start() is what points COM1 at the unit's device.
    QVERIFY(sim.start(unit));
    // The 200 ms pause before a query's CR lets the unit's echo arrive before it is flushed.
    EngineHarness h(0.25);
    QVERIFY(h.openPort(1));
    QStringList lines;
    // Installed after the port is open, so nothing told while opening can get into the compared
    // lines.
    h.engine.setTrace([&lines](const QString& line) { lines << line; });
    QTemporaryDir dir;
    QByteArray image(5000, '\0');
    // Since 7 and 256 have no common factor, each run of 256 bytes holds every byte value once,
    // control characters included; i = 37 gives 259, stored as 3. The size of 5000 is also written
    // into the patterns of the upload row.
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);
    QFile f(dir.filePath(QStringLiteral("image.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();

    // The result is not checked, as some rows are meant to fail. runScript() makes the folder the
    // current directory, which is where the bare name image.bin of the upload row lies.
    h.runScript(dir.path(), script);
    QCOMPARE(h.view.messages, messages);
    compareTrace(lines, trace);
    // A QVERIFY2 that fails inside compareTrace() returns from that function only, so the failure
    // has to be asked for here to stop the row.
    if (QTest::currentTestFailed())
        return;
    // The upload went out whole: tracing changes nothing of what is sent.
    if (script.contains("_LD")) {
        QCOMPARE(sim.uploads().size(), 1);
        QCOMPARE(sim.image(1), image);
    }
}

void tst_trace::offByDefault() {
    // Without a sink nothing is told, and a sink taken away again stops the telling.
    SimUnit sim;
    QVERIFY(sim.start({"--reply", "VER=VERSION 2.0.3"}));
    EngineHarness h(0.25);
    QVERIFY(h.openPort(1));
    QStringList lines;
    QTemporaryDir dir;
    h.engine.setTrace([&lines](const QString& line) { lines << line; });
    // An empty function replaces the sink that was just set, so the run below covers the switching
    // off.
    h.engine.setTrace({});
    // The result 1 and the message "yes" prove that the query and the branch really ran; otherwise
    // an empty trace would prove nothing.
    QCOMPARE(h.runScript(dir.path(), "_QC \"VER\"\n_CS \"2.0\" _DM \"yes\"\n"), 1);
    QCOMPARE(h.view.messages, QStringList{"yes"});
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
}

void tst_trace::option_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("trace");
    QTest::addColumn<bool>("error");
    QTest::newRow("with a script") << QStringList{"--trace", "a.sld"} << true << false;
    QTest::newRow("with --show-traffic")
        << QStringList{"--show-traffic", "--trace", "a.sld"} << true << false;
    QTest::newRow("off by default") << QStringList{"a.sld"} << false << false;
    // The combination is refused, yet the parser still reports trace as set, so both columns are
    // true.
    QTest::newRow("not with --list-ports")
        << QStringList{"--list-ports", "--trace"} << true << true;
}

void tst_trace::option() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, trace);
    QFETCH(bool, error);
    const cli::CliOptions o = cli::parseCliOptions(arguments);
    QCOMPARE(o.trace, trace);
    // Only the presence of an error text is compared, so its wording can change freely.
    QCOMPARE(!o.error.isEmpty(), error);
}

void tst_trace::consoleRunner() {
    // The runner's trace lines stand on lines of their own, between the status lines and the
    // unit's traffic, in the order of what happened.
    SimUnit sim;
    QVERIFY(sim.start({"--reply", "VER=VERSION 2.0.3"}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.sld"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("_TC \"LOADR^M\"\n_QC \"VER\"\n_CS \"VERSION 2\" _DM \"two\"\n_CE \"X\" _FI\n");
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The runner is another process and cannot see this test's port map, so the device is passed
    // by environment variable. COM2 gets a path that does not exist, and the clock runs at the
    // same scale as in scripts().
    env.insert(QStringLiteral("FLASHLOADER_COM1"), sim.device());
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.25"));

    const CliRun r = runCli({"--trace", "--show-traffic", path}, dir.path(), env);
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    const QList<QByteArray> out = r.out.split('\n');
    QList<QByteArray> traced;
    for (const QByteArray& line : out) {
        // The prefix "Trace: " is 7 characters long; what remains is the trace line itself.
        if (line.startsWith("Trace: "))
            traced << line.mid(7);
        else
            // A trace text inside another line would mean it broke into the traffic.
            QVERIFY2(!line.contains("Trace:"), r.out.constData());
    }
    // The unit is found first (its probe is traced as well), then the script runs.
    const QList<QByteArray> wanted{
        "line 1: _TC \"LOADR^M\"",
        "line 2: _QC \"VER\"",
        "reply kept for _CE/_CS: \"VERSION 2.0.3\"",
        "line 3: _CS \"VERSION 2\" _DM \"two\"",
        "_CS: reply \"VERSION 2.0.3\" contains \"VERSION 2\": branch taken, runs _DM \"two\"",
        "line 4: _CE \"X\" _FI",
        "_CE: reply \"VERSION 2.0.3\" does not equal \"X\": branch not taken, skips _FI",
    };
    qsizetype at = 0;
    for (const QByteArray& w : wanted) {
        // Each search starts where the last one matched, so the lines must come in this order
        // while others may stand between them. Starting at the match itself is enough because the
        // wanted lines all differ.
        at = traced.indexOf(w, at);
        QVERIFY2(at >= 0, ("missing or out of order: " + w + "\n" + r.out).constData());
    }
    // The message of the branch comes right after the comparison that took it.
    const qsizetype compared = out.indexOf("Trace: " + wanted[4]);
    // Checks that a line follows the comparison before the next statement indexes it.
    QVERIFY(compared >= 0 && compared + 1 < out.size());
    QCOMPARE(out[compared + 1], QByteArray("Message: two"));
    QVERIFY2(r.out.contains("Status: SUCCESS. Reading script file complete"), r.out.constData());

    // Without --trace the runner prints no trace line.
    const CliRun quiet = runCli({path}, dir.path(), env);
    // A clean exit shows that the script ran, so the missing trace lines are not due to a run that
    // failed early.
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY2(!quiet.out.contains("Trace: "), quiet.out.constData());
}

// Makes a main() with a core application and no GUI, so no display is needed. The class is
// declared in a source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(tst_trace)
#include "tst_trace.moc"
