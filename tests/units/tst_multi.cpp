// Many units at once: flash-loader-cli with several --port runs one child per unit. What one unit
// does (answers, fails, never answers, crashes) must show in its own lines, its own row of the
// summary and its own records, and never change another unit's run; the exit status sums them
// up; a signal to the runner stops every child.

#include "EngineFixture.h"

#include "cli/CliOptions.h"
#include "units/UnitChild.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace flash::test;

namespace {

// Starts from the test's own environment and overrides just these two variables. A runner started
// without it, as TwoWaitingUnits does, keeps the values the test itself has.
QProcessEnvironment fastEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    return env;
}

// The name a unit's lines and summary row carry.
QString nameOf(const QString& device) {
    // Five characters are the length of "/dev/": /dev/pts/7 becomes pts/7. A device elsewhere
    // keeps its full path.
    return device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
}

// The summary's rows by unit name: {result, exit, bytes, seconds, first error}.
QHash<QString, QStringList> summaryRows(const QByteArray& out) {
    // Looks for the first line that begins with "PORT " and reads rows from the next line on, up
    // to the line that counts the successes. Output without that header gives an empty hash, so a
    // caller that looks up a unit gets an empty row.
    QHash<QString, QStringList> rows;
    const QList<QByteArray> lines = out.split('\n');
    // Columns are at least two blanks apart. A single blank does not split, so "no unit" and a
    // whole error text each stay one cell.
    static const QRegularExpression kGap(QStringLiteral("\\s{2,}"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("PORT "))
            continue;
        for (qsizetype j = i + 1; j < lines.size() && !lines[j].contains(" units succeeded.");
             ++j) {
            QStringList cells = QString::fromLocal8Bit(lines[j]).split(kGap);
            // A split gives at least one cell, even for an empty line, so there is a first to
            // take. With the name gone, cell 0 is the result, 1 the exit status, 2 the bytes, 3
            // the seconds and 4 the error, if there is one.
            const QString name = cells.takeFirst();
            // A second row of the same name replaces the first, so a test that compares the number
            // of rows with the number of units also notices two units under one name.
            rows.insert(name, cells);
        }
        break;
    }
    return rows;
}

// The runner's children (each unit's process).
QList<pid_t> childrenOf(qint64 pid) {
    // This list holds the children started by the process's main thread. It is empty once the
    // process has gone, so callers read it while the runner still runs.
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<pid_t> pids;
    if (!f.open(QIODevice::ReadOnly))
        return pids;
    // The numbers are separated by blanks; an empty piece after the last one converts to 0 and is
    // skipped.
    for (const QByteArray& n : f.readAll().split(' ')) {
        if (n.trimmed().toInt() > 0)
            pids << n.trimmed().toInt();
    }
    return pids;
}

// The kernel ends each argument with a NUL byte and leaves those bytes in the result, so a caller
// can match a whole argument. Empty if the process has gone.
QByteArray commandLineOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the runner's output until it holds every marker.
bool readUntil(QProcess& p, QByteArray& out, const QList<QByteArray>& markers) {
    if (!p.waitForStarted())
        return false;
    // One limit of 30 s for all markers together, not for each.
    QDeadlineTimer deadline(30000);
    // Searches everything read so far, so a marker that arrives split over two reads is still
    // found, and the markers may come in any order.
    auto all = [&] {
        return std::all_of(markers.begin(), markers.end(),
                           [&](const QByteArray& m) { return out.contains(m); });
    };
    // Also ends when the runner exits, so a run that fails early does not cost the full 30 s.
    while (!all() && !deadline.hasExpired() && p.state() == QProcess::Running) {
        // A timeout here is no failure: it just lets the loop look at the deadline and the process
        // state again, every 100 ms at the latest.
        p.waitForReadyRead(100);
        // Takes standard output only. Standard error stays in the QProcess for the caller to read
        // after the run.
        out += p.readAllStandardOutput();
    }
    // Looks once more, since the last read may have brought the missing marker just as the
    // deadline passed or the runner ended.
    return all();
}

// Two units whose one many-units run shows "waiting", pauses in a _DY of `delay` and then
// shows `last`; start() returns once both have shown "waiting".
struct TwoWaitingUnits {
    // The order of the members matters: they are destroyed from the last to the first. If a test
    // returns early, cli goes before the directory and the units, and QProcess kills a runner that
    // is still going.
    SimUnit a;
    SimUnit b;
    QTemporaryDir dir;
    QProcess cli;
    // What start() read of the runner's standard output. The tests append the rest to it after the
    // run, so that it holds the whole output, summary included.
    QByteArray out;

    bool start(int delay, const QByteArray& last, const QStringList& options = {}) {
        if (!a.start({}, 10) || !b.start({}, 11))
            return false;
        // With a delay of 300 and "done" this writes four commands: _TC "LOADR^M", _DM "waiting",
        // _DY 300, _DM "done". Text shown after the pause tells whether a unit got past it.
        const QString script = writeTestFile(
            dir.filePath("s.sld"), "_TC \"LOADR^M\"\n_DM \"waiting\"\n_DY " +
                                       QByteArray::number(delay) + "\n_DM \"" + last + "\"\n");
        cli.setWorkingDirectory(dir.path());
        cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
                  QStringList{"--port", a.device(), "--port", b.device()} + options +
                      QStringList{script});
        // Each marker carries its unit's own name, so one unit that prints twice cannot stand in
        // for both.
        return readUntil(cli, out,
                         {"[" + nameOf(a.device()).toLocal8Bit() + "] Message: waiting",
                          "[" + nameOf(b.device()).toLocal8Bit() + "] Message: waiting"});
    }
};

} // namespace

// Each test starts its own simulated units and works in its own temporary directory, so the tests
// do not depend on each other's order. Qt Test pairs a slot ending in _data with the slot of the
// same name and runs that one once per row.
class tst_multi : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so it takes effect before any unit or runner
    // is started.
    void initTestCase() { isolatePorts(); }
    void everyUnitItsOwnResult_data();
    void everyUnitItsOwnResult();
    void scriptFromAPipe();
    void crashOfOneUnit();
    void signalStopsEveryUnit();
    void interruptedUploadsCountTheirBytes();
    void ctrlCAtTheStart();
    void trafficWithoutLineEnds();
    void usageErrors_data();
    void usageErrors();
    void childArguments_data();
    void childArguments();
};

// The two lists of a row go together by position and must be equally long, since the test indexes
// the results by unit.
void tst_multi::everyUnitItsOwnResult_data() {
    // The options of each simulated unit; the result each unit's row shows.
    QTest::addColumn<QList<QStringList>>("units");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<int>("exitCode");

    using Units = QList<QStringList>;
    // The third unit's 9000 lies well inside the 30000 bytes of the image. The run ends with 1,
    // although the silent unit's own row shows 3: a failed unit outweighs a missing one.
    QTest::newRow("one good, one silent, one gone during the upload")
        << Units{{}, {"--silent"}, {"--hangup-after", "9000"}}
        << QStringList{"ok", "no unit", "failed"} << 1;
    QTest::newRow("all good") << Units{{}, {}, {}} << QStringList{"ok", "ok", "ok"} << 0;
    // The run as a whole ends with 3 only here, where no unit at all answered.
    QTest::newRow("none answers") << Units{{"--silent"}, {"--silent"}, {"--silent"}}
                                  << QStringList{"no unit", "no unit", "no unit"} << 3;
    QTest::newRow("one fails, none missing")
        << Units{{}, {"--no-loader"}} << QStringList{"ok", "failed"} << 1;
}

void tst_multi::everyUnitItsOwnResult() {
    QFETCH(QList<QStringList>, units);
    QFETCH(QStringList, results);
    QFETCH(int, exitCode);

    // Held by pointer, so that the growing vector does not move a unit that is already running.
    std::vector<std::unique_ptr<SimUnit>> sims;
    QStringList arguments;
    for (int i = 0; i < units.size(); ++i) {
        sims.push_back(std::make_unique<SimUnit>());
        QVERIFY(sims.back()->start(units[i], 10 + i));
        arguments << "--port" << sims.back()->device();
    }
    QTemporaryDir dir;
    const QByteArray image = testImage(30000);
    writeTestFile(dir.filePath("img.bin"), image);
    const QString script = writeTestFile(dir.filePath("up.sld"),
                                         "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x100\n_LV v3\n_LD\n");
    const QString log = dir.filePath("units.jsonl");
    const CliRun r =
        runCli(arguments + QStringList{"--log", log, script}, dir.path(), fastEnvironment());
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());

    // Every line names its unit, up to the summary.
    QStringList names;
    for (const auto& sim : sims)
        names << nameOf(sim->device());
    const QList<QByteArray> outLines = r.out.split('\n');
    qsizetype summary = 0;
    // Everything before the header is the units' own output. Without a header the index reaches
    // the end and the check below fails with the output printed.
    while (summary < outLines.size() && !outLines[summary].startsWith("PORT "))
        ++summary;
    QVERIFY2(summary < outLines.size(), r.out.constData());
    // Even an empty line before the header would fail here: each line must begin with a unit's
    // name in brackets and a blank.
    for (qsizetype i = 0; i < summary; ++i) {
        const QString line = QString::fromLocal8Bit(outLines[i]);
        QVERIFY2(std::any_of(names.begin(), names.end(),
                             [&](const QString& n) { return line.startsWith("[" + n + "] "); }),
                 qPrintable(line));
    }
    // The text ends with a line break, so its last piece is empty and is skipped.
    for (const QByteArray& line : r.err.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith('['), line.constData());
    }

    // One row per unit with its own result; a unit that succeeded got the whole image.
    const QHash<QString, QStringList> rows = summaryRows(r.out);
    // Fails if a unit has no row, and also if two rows share a name, since the hash keeps one of
    // them.
    QCOMPARE(rows.size(), sims.size());
    for (int i = 0; i < int(sims.size()); ++i) {
        // A missing unit gives an empty list; the size is checked first, so that the test fails
        // with the output shown instead of indexing past the end.
        const QStringList row = rows.value(names[i]);
        QVERIFY2(row.size() >= 4, r.out.constData());
        QCOMPARE(row[0], results[i]);
        if (results[i] == "ok") {
            QCOMPARE(row[1], "0");
            QCOMPARE(row[2], "30000");
            QCOMPARE(row.size(), 4); // no error
            // Waits up to 5 s for the unit to list its upload instead of expecting it the moment
            // the runner has ended; the image is compared only after that.
            QTRY_VERIFY_WITH_TIMEOUT(!sims[i]->uploads().isEmpty(), 5000);
            QCOMPARE(sims[i]->image(1), image);
        } else {
            // The row carries the unit's own status, whatever the other units did: 3 if it did not
            // answer, 1 if it failed.
            QCOMPARE(row[1], results[i] == "no unit" ? "3" : "1");
            QVERIFY2(row.size() == 5 && !row[4].isEmpty(), r.out.constData());
            // The text says COM1 for each silent unit, whatever its place among the --port
            // options; the row's name is what tells the units apart.
            if (results[i] == "no unit")
                QVERIFY2(row[4].startsWith("no unit answered on COM1"), qPrintable(row[4]));
            else
                QVERIFY2(row[4].startsWith("Error!"), qPrintable(row[4]));
        }
    }

    // The log: every line parses and names its unit's device; one result per unit.
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Collects the result by device. A second result for a device fails at once, and a missing one
    // shows up later as an empty string that matches no expected result.
    QHash<QString, QString> resultOf;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that does not parse gives an empty object, so the check below also catches
        // records of two units that ran into each other.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(!o.isEmpty(), line.constData());
        const QString port = o.value("port").toString();
        // The log names the full device path, not the short name used in the output and the
        // summary.
        QVERIFY2(std::any_of(sims.begin(), sims.end(),
                             [&](const auto& s) { return s->device() == port; }),
                 line.constData());
        if (o.value("event").toString() == "result") {
            QVERIFY2(!resultOf.contains(port), line.constData());
            resultOf.insert(port, o.value("result").toString());
        }
    }
    for (int i = 0; i < int(sims.size()); ++i)
        QCOMPARE(resultOf.value(sims[i]->device()), results[i]);
}

void tst_multi::scriptFromAPipe() {
    // A pipe can be read once: every unit still runs the whole script.
    SimUnit a;
    QVERIFY(a.start({}, 10));
    SimUnit b;
    QVERIFY(b.start({}, 11));
    QTemporaryDir dir;
    writeTestFile(dir.filePath("s.sld"), "_DM \"first\"\n_TC \"LOADR^M\"\n_DM \"last\"\n");
    QProcess shell;
    QProcessEnvironment env = fastEnvironment();
    // The paths reach bash as variables, so that they need no quoting inside the command text.
    env.insert("CLI", QStringLiteral(FLASH_LOADER_CLI_PATH));
    env.insert("A", a.device());
    env.insert("B", b.device());
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(dir.path());
    // The <( ) form is bash's own, hence not /bin/sh. It hands the runner a path that reads from a
    // pipe. With exec the runner takes the shell's place, so the exit code checked below is the
    // runner's.
    shell.start("/bin/bash", {"-c", "exec \"$CLI\" --port \"$A\" --port \"$B\" <(cat s.sld)"});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray out = shell.readAllStandardOutput() + shell.readAllStandardError();
    QVERIFY2(shell.exitCode() == 0, out.constData());
    // Both messages are wanted from both units: if the processes shared the pipe, what one had
    // read would be missing in the other.
    for (const QString& device : {a.device(), b.device()}) {
        const QByteArray prefix = "[" + nameOf(device).toLocal8Bit() + "] ";
        QVERIFY2(out.contains(prefix + "Message: first\n"), out.constData());
        QVERIFY2(out.contains(prefix + "Message: last\n"), out.constData());
    }
}

void tst_multi::crashOfOneUnit() {
    // One unit's process dies of a signal while the other waits: that unit fails with the
    // signal as its reason, the other finishes.
    TwoWaitingUnits units;
    const QString log = units.dir.filePath("units.jsonl");
    QVERIFY2(units.start(300, "done", {"--log", log}), units.out.constData());
    SimUnit& a = units.a;
    SimUnit& b = units.b;
    QProcess& cli = units.cli;
    QByteArray& out = units.out;
    const QByteArray nameA = nameOf(a.device()).toLocal8Bit();
    const QByteArray nameB = nameOf(b.device()).toLocal8Bit();
    pid_t victim = 0;
    for (const pid_t child : childrenOf(cli.processId())) {
        // The NUL byte makes this match the whole argument: without it, /dev/pts/1 would also be
        // found in the command line of the unit on /dev/pts/12.
        if (commandLineOf(child).contains(b.device().toLocal8Bit() + '\0'))
            victim = child;
    }
    // Must come before the kill: with a pid of 0, kill() would send SIGKILL to the test's own
    // process group.
    QVERIFY(victim > 0);
    // SIGKILL: no crash handler can change how it ends (a sanitizer's turns SIGSEGV into an
    // abort).
    QCOMPARE(::kill(victim, SIGKILL), 0);
    QVERIFY(cli.waitForFinished(30000));
    out += cli.readAllStandardOutput();
    // The run reports 1, as for any failed unit; the signal shows only in the unit's row.
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(out.contains("[" + nameA + "] Message: done"), out.constData());
    QVERIFY2(!out.contains("[" + nameB + "] Message: done"), out.constData());
    const QHash<QString, QStringList> rows = summaryRows(out);
    QCOMPARE(rows.value(nameOf(a.device())).value(0), "ok");
    const QStringList crashed = rows.value(nameOf(b.device()));
    QCOMPARE(crashed.value(0), "crashed");
    // 128 plus the signal's number, as a shell reports it: 128 + 9 = 137.
    QCOMPARE(crashed.value(1), QString::number(128 + SIGKILL));
    QVERIFY2(crashed.value(4).startsWith("killed by signal 9 (SIGKILL"), out.constData());
    // The parent records the end the child could not.
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray records = f.readAll();
    // Compares the raw text, so the record must have "port" directly followed by "event". Another
    // order of the keys would fail here.
    QVERIFY2(records.contains("\"port\":\"" + b.device().toLocal8Bit() + "\",\"event\":\"result\""),
             records.constData());
    QVERIFY2(records.contains("\"result\":\"crashed\""), records.constData());
}

void tst_multi::signalStopsEveryUnit() {
    // SIGTERM to the runner stops every unit's run; no child is left holding its port.
    TwoWaitingUnits units;
    QVERIFY2(units.start(3000, "not reached"), units.out.constData());
    SimUnit& a = units.a;
    SimUnit& b = units.b;
    QProcess& cli = units.cli;
    QByteArray& out = units.out;
    // Taken before the signal, since the list cannot be read once the runner has gone. Two entries
    // mean one process for each unit.
    const QList<pid_t> children = childrenOf(cli.processId());
    QCOMPARE(children.size(), 2);
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(20000));
    out += cli.readAllStandardOutput();
    // The runner must catch the signal and return 128 + 15 = 143 by itself. Dying of SIGTERM would
    // be a CrashExit, and there would be no summary.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == 128 + SIGTERM, out.constData());
    QVERIFY(!out.contains("not reached"));
    // Signal 0 sends nothing and only asks whether the process exists, so success would mean that
    // a child is still there.
    for (const pid_t child : children)
        QVERIFY2(::kill(child, 0) != 0, "a unit's process outlived the runner");
    const QHash<QString, QStringList> rows = summaryRows(out);
    QCOMPARE(rows.value(nameOf(a.device())).value(0), "interrupted");
    QCOMPARE(rows.value(nameOf(b.device())).value(0), "interrupted");
    QVERIFY(deviceUnlocked(a.device()));
    QVERIFY(deviceUnlocked(b.device()));
}

void tst_multi::interruptedUploadsCountTheirBytes() {
    // A signal during the uploads: each unit's row and records carry the bytes it sent.
    SimUnit a;
    QVERIFY(a.start({"--baud", "115200"}, 10));
    SimUnit b;
    QVERIFY(b.start({"--baud", "115200"}, 11));
    QTemporaryDir dir;
    writeTestFile(dir.filePath("img.bin"), testImage(200000));
    const QString script = writeTestFile(dir.filePath("up.sld"),
                                         "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x100\n_LV v3\n_LD\n");
    const QString log = dir.filePath("units.jsonl");
    QProcess cli;
    cli.setProcessEnvironment(fastEnvironment());
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--port", a.device(), "--port", b.device(), "--log", log, script});
    QByteArray out;
    // A tenth of the image. Waiting for it from both units makes sure that each has bytes to
    // count, and leaves nine tenths to be interrupted.
    const QByteArray tenth = " Progress: img.bin: 20000 of 200000";
    QVERIFY2(readUntil(cli, out,
                       {"[" + nameOf(a.device()).toLocal8Bit() + "]" + tenth,
                        "[" + nameOf(b.device()).toLocal8Bit() + "]" + tenth}),
             out.constData());
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(20000));
    out += cli.readAllStandardOutput();
    // readUntil() left standard error untouched, so this is all of it, from the start of the run.
    const QByteArray err = cli.readAllStandardError();
    QCOMPARE(cli.exitCode(), 128 + SIGTERM);
    const QHash<QString, QStringList> rows = summaryRows(out);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = f.readAll().split('\n');
    for (const QString& device : {a.device(), b.device()}) {
        static const QRegularExpression kSent(QStringLiteral(
            "\\] Interrupted during upload of img.bin: (\\d+) of 200000 bytes sent"));
        // Without the closing bracket, because the pattern above begins with it and is matched
        // against the text right after this prefix.
        const QString prefix = "[" + nameOf(device);
        const qsizetype at = QString::fromLocal8Bit(err).indexOf(prefix);
        const QRegularExpressionMatch m =
            kSent.match(QString::fromLocal8Bit(err).mid(at + prefix.size()));
        QVERIFY2(at >= 0 && m.hasMatch(), err.constData());
        const QString sent = m.captured(1);
        // At least the amount of the progress line that was seen before the signal was sent.
        QVERIFY(sent.toLongLong() >= 20000);
        const QStringList row = rows.value(nameOf(device));
        QCOMPARE(row.value(0), "interrupted");
        // The count from the message on standard error is the reference; the row, the upload's end
        // and the result must all give the same number.
        QCOMPARE(row.value(2), sent);
        int ends = 0;
        for (const QByteArray& line : records) {
            // The empty piece after the last line break gives an object without a port, which
            // matches no device and is skipped.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("port").toString() != device)
                continue;
            if (o.value("event").toString() == "upload-end") {
                ++ends;
                QCOMPARE(o.value("complete").toBool(), false);
                QCOMPARE(QString::number(o.value("bytes").toInteger()), sent);
            } else if (o.value("event").toString() == "result") {
                QCOMPARE(QString::number(o.value("bytes").toInteger()), sent);
            }
        }
        // Catches both an upload whose end was never recorded and one recorded twice.
        QCOMPARE(ends, 1);
    }
}

void tst_multi::ctrlCAtTheStart() {
    // Ctrl-C (SIGINT to the runner's process group) as the units' processes start, before they
    // can catch it: every unit is interrupted, none crashed.
    constexpr int kUnits = 6;
    std::vector<std::unique_ptr<SimUnit>> sims;
    QStringList arguments;
    for (int i = 0; i < kUnits; ++i) {
        sims.push_back(std::make_unique<SimUnit>());
        QVERIFY(sims.back()->start({}, 10 + i));
        arguments << "--port" << sims.back()->device();
    }
    QTemporaryDir dir;
    const QString script = writeTestFile(dir.filePath("s.sld"), "_TC \"LOADR^M\"\n_DY 3000\n");
    const QString log = dir.filePath("units.jsonl");
    QProcess cli;
    cli.setProcessEnvironment(fastEnvironment());
    cli.setWorkingDirectory(dir.path());
    // Runs in the new process before its exec and makes it the leader of a group of its own, with
    // its pid as the group's number. Without this the SIGINT below would hit the test as well.
    cli.setChildProcessModifier([] { ::setpgid(0, 0); });
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), arguments + QStringList{"--log", log, script});
    QVERIFY(cli.waitForStarted());
    const pid_t pid = static_cast<pid_t>(cli.processId());
    // As soon as the runner catches SIGINT itself and has begun to start the units (it reads
    // the script before).
    auto startsUnits = [pid] {
        // The file is there from the start but stays empty until the first child exists.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        return children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty();
    };
    auto catchesSigint = [pid] {
        // (Before its exec the process is still this test's, with the test's handlers.)
        if (!commandLineOf(pid).startsWith(FLASH_LOADER_CLI_PATH))
            return false;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The line holds a hexadecimal mask in which signal n is bit n - 1. SIGINT is 2, so
            // the mask is shifted by one: 4002 becomes 2001, whose lowest bit is set, so SIGINT is
            // caught.
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1) != 0;
        }
        return false;
    };
    QDeadlineTimer deadline(10000);
    // Looks again every 200 microseconds, because the moment wanted, with units just being
    // started, is short.
    while (!(catchesSigint() && startsUnits()) && !deadline.hasExpired())
        ::usleep(200);
    QVERIFY(catchesSigint() && startsUnits());
    // A negative pid addresses the whole group: the runner and the children it has started by now,
    // as Ctrl-C in a terminal does.
    QCOMPARE(::kill(-pid, SIGINT), 0);
    QVERIFY(cli.waitForFinished(20000));
    const QByteArray out = cli.readAllStandardOutput();
    const QByteArray all = out + cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == 128 + SIGINT, all.constData());
    const QHash<QString, QStringList> rows = summaryRows(out);
    // Units the signal hit while they were starting need their row too, not only those that got to
    // run.
    QVERIFY2(rows.size() == kUnits, all.constData());
    for (const QStringList& row : rows) {
        QVERIFY2(row.value(0) == "interrupted", out.constData());
        QCOMPARE(row.value(1), QString::number(128 + SIGINT));
    }
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray records = f.readAll();
    // Six results in all and six of them interrupted: one per unit, and no other outcome among
    // them.
    QCOMPARE(records.count("\"event\":\"result\""), kUnits);
    QCOMPARE(records.count("\"result\":\"interrupted\""), kUnits);
    for (const auto& sim : sims)
        QVERIFY(deviceUnlocked(sim->device()));
}

void tst_multi::trafficWithoutLineEnds() {
    // A unit's traffic is shown in pieces of at most 4 KiB, and a line that does not end (the
    // prompt) once it has waited a second, while the unit's script still runs.
    const QByteArray answer(10000, 'A');
    SimUnit a;
    QVERIFY(a.start({"--reply", "BIG=" + QString::fromLatin1(answer)}, 10));
    SimUnit b;
    QVERIFY(b.start({}, 11));
    QTemporaryDir dir;
    // The pause keeps the script busy after the answer, so "done" appears only if the prompt was
    // not shown in time.
    const QString script = writeTestFile(dir.filePath("s.sld"),
                                         "_TC \"LOADR^M\"\n_QC \"BIG\"\n_DY 20000\n_DM \"done\"\n");
    QProcess cli;
    cli.setProcessEnvironment(fastEnvironment());
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--show-traffic", "--port", a.device(), "--port", b.device(), script});
    const QByteArray prefix = "[" + nameOf(a.device()).toLocal8Bit() + "] ";
    QByteArray out;
    // The prompt has to stand on a line of its own under the unit's name, although the unit sent
    // no line end after it.
    QVERIFY2(readUntil(cli, out, {"\n" + prefix + ">\n"}), out.constData());
    // Proves that the prompt came out during the pause, not because the end of the script flushed
    // what was left.
    QVERIFY2(!out.contains("Message: done"), out.constData());
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(20000));
    QByteArray shown;
    int pieces = 0;
    for (const QByteArray& line : out.split('\n')) {
        // Picks the pieces of the answer; the prompt and the messages begin with other characters.
        if (!line.startsWith(prefix + 'A'))
            continue;
        // The limit counts the unit's bytes alone, without the name put before them.
        QVERIFY2(line.size() <= prefix.size() + 4096, QByteArray::number(line.size()).constData());
        shown += line.mid(prefix.size());
        ++pieces;
    }
    QCOMPARE(shown, answer);
    // 10000 bytes make two full pieces of 4096 and a last one of 1808.
    QCOMPARE(pieces, 3);
}

// %A% and %B% stand for the two units' devices, whose names are known only once the test has
// started them.
void tst_multi::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("printed");
    QTest::newRow("--com with several --port")
        << QStringList{"--com", "2", "--port", "%A%", "--port", "%B%", "s.sld"}
        << "flash-loader-cli: --com cannot be given with several --port";
    QTest::newRow("the same port twice")
        << QStringList{"--port", "%A%", "--port", "%B%", "--port", "%A%", "s.sld"}
        << "flash-loader-cli: the same --port is given twice";
    QTest::newRow("one device by two names")
        << QStringList{"--port", "%A%", "--port", "link-to-a", "s.sld"}
        << "flash-loader-cli: --port link-to-a is a device given before (%A%)";
    // The scheme and the case of the host name do not count: both addresses come down to
    // localhost:4001. Nothing has to listen there, since the run is refused first.
    QTest::newRow("one device server port by two names")
        << QStringList{"--port", "socket://LocalHost:4001", "--port", "rfc2217://localhost:4001",
                       "s.sld"}
        << "flash-loader-cli: --port rfc2217://localhost:4001 is a device given before "
           "(localhost:4001)";
    QTest::newRow("--log twice") << QStringList{"--port", "%A%",   "--port", "%B%",  "--log",
                                                "x",      "--log", "y",      "s.sld"}
                                 << "flash-loader-cli: --log takes one file";
    QTest::newRow("log that cannot be opened")
        << QStringList{"--port", "%A%", "--port", "%B%", "--log", "missing/x.jsonl", "s.sld"}
        << "flash-loader-cli: cannot open the log missing/x.jsonl: No such file or directory";
}

void tst_multi::usageErrors() {
    // Refused before any unit is reached.
    QFETCH(QStringList, arguments);
    QFETCH(QString, printed);
    SimUnit a;
    QVERIFY(a.start({}, 10));
    SimUnit b;
    QVERIFY(b.start({}, 11));
    QTemporaryDir dir;
    writeTestFile(dir.filePath("s.sld"), "_DM \"ran\"\n");
    // Gives the first unit's device a second name in the directory the runner works in, for the
    // row that uses it.
    QVERIFY(QFile::link(a.device(), dir.filePath("link-to-a")));
    arguments.replaceInStrings("%A%", a.device());
    arguments.replaceInStrings("%B%", b.device());
    printed.replace("%A%", a.device());
    const CliRun r = runCli(arguments, dir.path(), fastEnvironment());
    QVERIFY2(r.exitCode == 2, (r.out + r.err).constData());
    // The line break makes the message the complete first line; more text may follow it.
    QVERIFY2(r.err.startsWith(printed.toLocal8Bit() + '\n'), r.err.constData());
    // The script would print "ran", so empty output shows that no unit got to run it.
    QVERIFY2(r.out.isEmpty(), r.out.constData());
}

void tst_multi::childArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("child");
    // The port and log handed to childArguments() in the test. In each row they follow the options
    // that are kept and precede the "--" and the script.
    const QStringList own{"--port", "P", "--log", "/dev/fd/9"};
    QTest::newRow("what the run needs stays, with its values")
        << QStringList{"--port", "a", "--baud", "9600", "--port", "b", "--show-traffic", "s.sld"}
        << "/abs/s.sld"
        << QStringList{"--baud", "9600", "--show-traffic"} + own + QStringList{"--", "/abs/s.sld"};
    // An option written with = reaches the child as two arguments, the name and then the value.
    QTest::newRow("forms with =, the user's log dropped")
        << QStringList{"--port=a", "--log=f.jsonl", "--baud=115200", "--port",
                       "b",        "--trace",       "s.sld"}
        << "/abs/s.sld"
        << QStringList{"--baud", "115200", "--trace"} + own + QStringList{"--", "/abs/s.sld"};
    // The value of --log ends in .sld like a script but belongs to its option. The last argument
    // is the script.
    QTest::newRow("a value that looks like a script")
        << QStringList{"--log", "run.sld", "--port", "x.sld", "--port", "b", "s.sld"}
        << "/abs/s.sld" << own + QStringList{"--", "/abs/s.sld"};
    // The child's line has "--" before the script in each row that has one, so a name that begins
    // with a dash is not taken for an option.
    QTest::newRow("script after --") << QStringList{"--port", "a", "--port", "b", "--", "-s.sld"}
                                     << "/abs/-s.sld" << own + QStringList{"--", "/abs/-s.sld"};
    QTest::newRow("a station's unit: its port number, no --station")
        << QStringList{"--station", "--com", "3", "--port", "a", "--trace", "s.sld"} << "/abs/s.sld"
        << QStringList{"--com", "3", "--trace"} + own + QStringList{"--", "/abs/s.sld"};
    // With an empty script the "--" is left out too, not just the path.
    QTest::newRow("--probe: no script") << QStringList{"--probe", "--port", "a", "--port", "b"}
                                        << QString() << QStringList{"--probe"} + own;
}

void tst_multi::childArguments() {
    // The child's command line is built from the parsed options, never cut out of the parent's.
    QFETCH(QStringList, arguments);
    QFETCH(QString, script);
    QFETCH(QStringList, child);
    // Checked for an error first, so that a row the parser refuses fails with the parser's own
    // message.
    const flash::cli::CliOptions options = flash::cli::parseCliOptions(arguments);
    QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
    // Compares the whole list, so the order counts as well as the contents. No process is started
    // for this.
    QCOMPARE(flash::units::childArguments(flash::cli::unitRunOptions(options).runArguments, "P",
                                          "/dev/fd/9", script),
             child);
}

// Provides a main() with a QCoreApplication and no display. The include after it brings in the
// meta-object code, needed here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_multi)
#include "tst_multi.moc"
