// The order of the upload steps _LF, _LA, _LV and _LD as the checker foretells it and as the
// console runner lives it: each script is checked (its findings, and the exit status of
// --check), then run against the simulated unit, and the runner uploads once for every _LD the
// checker finds no error on, and for no other.

#include "EngineFixture.h"

#include "script/ScriptChecker.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace flash::check;
using namespace flash::test;

namespace {

// "LINE:COLUMN: SEVERITY: TEXT" of each finding.
QStringList shown(const QList<Diagnostic>& found) {
    QStringList lines;
    for (const Diagnostic& d : found)
        lines << formatDiagnostic(QString(), d).mid(1);
    return lines;
}

// Each expected line is the start of the found line at its place.
bool matches(const QStringList& found, const QStringList& expected) {
    if (found.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (!found[i].startsWith(expected[i]))
            return false;
    }
    return true;
}

const QByteArray kEnter = "_TC \"LOADR^M\"\n";

// Lines of the upload steps with and without their blank, with a TAB in its place, without an
// argument, with an argument the runner refuses (a missing file, an empty name, an address too
// long) and with one it takes.
const QList<QByteArray> kStepLines = {
    "_LF app.bin",
    "_LF",
    "_LF\tapp.bin",
    "_LF ",
    "_LF none.bin",
    "_LFapp.bin",
    "_LF  cfg.bin",
    "_LA 0x1000",
    "_LA",
    "_LA\t0x10",
    "_LA ",
    "_LA 0x1000",
    "_LV 1.0",
    "_LV",
    "_LV\t1.0",
    "_LV date",
    "_LD",
    "_LD x",
    "_LA " + QByteArray(50, '7'),
};

// The lines of a script, from `seed`: three to eight step lines, an _LD last half the time.
QByteArray stepScript(quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray script;
    const int count = 3 + random.bounded(6);
    for (int i = 0; i < count; ++i)
        script += kStepLines[random.bounded(kStepLines.size())] + '\n';
    if (random.bounded(2) == 0)
        script += "_LD\n";
    return script;
}

// The trace and message lines the runner printed under each script line it ran, by the line's
// number.
QMap<int, QStringList> traceByLine(const QByteArray& printed) {
    static const QRegularExpression lineStart(QStringLiteral("^Trace: line (\\d+): "));
    QMap<int, QStringList> lines;
    int current = 0;
    for (const QByteArray& l : printed.split('\n')) {
        const QString text = QString::fromLocal8Bit(l);
        if (const auto m = lineStart.match(text); m.hasMatch()) {
            current = m.captured(1).toInt();
            lines[current];
        } else if (current > 0 && (text.startsWith(QLatin1String("Trace: ")) ||
                                   text.startsWith(QLatin1String("Message: ")))) {
            lines[current] << text;
        }
    }
    return lines;
}

} // namespace

class tst_loadchain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkerAndRunnerAgree_data();
    void checkerAndRunnerAgree();
    void sameLinesRun_data();
    void sameLinesRun();

private:
    // app.bin and cfg.bin of other sizes, copy.bin with the bytes of app.bin, link.bin a
    // symbolic link to app.bin.
    QTemporaryDir files_;
};

void tst_loadchain::initTestCase() {
    isolatePorts();
    QVERIFY(files_.isValid());
    QVERIFY(!writeTestFile(files_.filePath(QStringLiteral("app.bin")), QByteArray(3000, 'a'))
                 .isEmpty());
    QVERIFY(!writeTestFile(files_.filePath(QStringLiteral("copy.bin")), QByteArray(3000, 'a'))
                 .isEmpty());
    QVERIFY(
        !writeTestFile(files_.filePath(QStringLiteral("cfg.bin")), QByteArray(700, 'c')).isEmpty());
    QVERIFY(QFile::link(QStringLiteral("app.bin"), files_.filePath(QStringLiteral("link.bin"))));
}

void tst_loadchain::checkerAndRunnerAgree_data() {
    QTest::addColumn<QByteArray>("script"); // after the line that enters the loader
    // The checker's findings: the start of each "LINE:COLUMN: SEVERITY: TEXT".
    QTest::addColumn<QStringList>("findings");
    // A part of what the runner prints, or nothing.
    QTest::addColumn<QString>("runnerSays");

    const QString changed =
        QStringLiteral("Error! File cfg.bin has changed since its checksum was taken. Exiting "
                       "script.");

    // A step that takes nothing leaves the steps where they were.
    QTest::newRow("_LF and a TAB")
        << QByteArray("_LF\tapp.bin\n_LA 100\n_LV 1\n_LD\n")
        << QStringList{"2:1: warning: _LF without a blank and a file name after it",
                       "3:1: warning: _LA is ignored: no _LF before it",
                       "4:1: warning: _LV is ignored", "5:1: error: _LD is ignored"}
        << QString();
    QTest::newRow("_LF without a blank")
        << QByteArray("_LFapp.bin\n_LA 100\n_LV 1\n_LD\n")
        << QStringList{"2:1: warning: _LF without a blank", "3:1: warning: _LA is ignored",
                       "4:1: warning: _LV is ignored",
                       "5:1: error: _LD is ignored: no _LF, _LA and _LV before it, nothing is "
                       "uploaded"}
        << QString();
    QTest::newRow("_LF without a blank keeps the file before it")
        << QByteArray("_LF app.bin\n_LFcfg.bin\n_LA 100\n_LV 1\n_LD\n")
        << QStringList{"3:1: warning: _LF without a blank"} << QString();
    QTest::newRow("_LA without a load address")
        << QByteArray("_LF app.bin\n_LA\n_LV 1\n_LD\n")
        << QStringList{"3:1: warning: _LA without a blank and a load address after it",
                       "4:1: warning: _LV is ignored",
                       "5:1: error: _LD is ignored: the upload steps before it stop at the _LA "
                       "on line 3"}
        << QString();
    QTest::newRow("_LV without a version")
        << QByteArray("_LF app.bin\n_LA 100\n_LV\n_LD\n")
        << QStringList{"4:1: warning: _LV without a blank and a version text after it",
                       "5:1: error: _LD is ignored: the upload steps before it stop at the _LV "
                       "on line 4"}
        << QString();
    QTest::newRow("_LA without a load address keeps the address before it")
        << QByteArray("_LF app.bin\n_LA 100\n_LF app.bin\n_LA\n_LV 1\n_LD\n")
        << QStringList{"5:1: warning: _LA without a blank"} << QString();

    // The file named last is sent, and only while it is the one the _LA took the checksum of.
    QTest::newRow("_LF of another file before _LV")
        << QByteArray("_LF app.bin\n_LA 100\n_LF cfg.bin\n_LV 1\n_LD\n")
        << QStringList{"6:1: error: _LD stops the script: the _LF on line 4 names another file "
                       "(\"cfg.bin\") after the _LA on line 3 took the checksum of \"app.bin\"; "
                       "nothing is uploaded"}
        << changed;
    QTest::newRow("_LF of another file after _LV")
        << QByteArray("_LF app.bin\n_LA 100\n_LV 1\n_LF cfg.bin\n_LD\n")
        << QStringList{"6:1: error: _LD stops the script: the _LF on line 5"} << changed;
    QTest::newRow("_LF of a missing file after _LA")
        << QByteArray("_LF app.bin\n_LA 100\n_LF none.bin\n_LV 1\n_LD\n")
        << QStringList{"4:5: error: upload file \"none.bin\" does not exist",
                       "6:1: error: _LD stops the script: the _LF on line 4"}
        << QStringLiteral("Error! File none.bin has changed since its checksum was taken.");
    QTest::newRow("_LF of the same file again")
        << QByteArray("_LF app.bin\n_LA 100\n_LF app.bin\n_LV 1\n_LD\n") << QStringList{}
        << QString();
    QTest::newRow("another name of the same file")
        << QByteArray("_LF app.bin\n_LA 100\n_LV 1\n_LF link.bin\n_LD\n") << QStringList{}
        << QString();
    QTest::newRow("a copy of the same bytes")
        << QByteArray("_LF app.bin\n_LA 100\n_LF copy.bin\n_LV 1\n_LD\n") << QStringList{}
        << QString();
    QTest::newRow("a new _LA takes the checksum of the other file")
        << QByteArray("_LF app.bin\n_LA 100\n_LF cfg.bin\n_LA 200\n_LV 1\n_LD\n") << QStringList{}
        << QString();
    QTest::newRow("two uploads, the second without its _LV")
        << QByteArray("_LF app.bin\n_LA 100\n_LV 1\n_LD\n_LF cfg.bin\n_LA 1\n_LV\n_LD\n")
        << QStringList{"8:1: warning: _LV without a blank",
                       "9:1: error: _LD is ignored: the upload steps before it stop at the _LV "
                       "on line 8"}
        << QString();
}

void tst_loadchain::checkerAndRunnerAgree() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, findings);
    QFETCH(QString, runnerSays);
    const QByteArray text = kEnter + script;

    const QStringList found = shown(checkScript(text, files_.path()));
    QVERIFY2(matches(found, findings), qPrintable(found.join(QLatin1Char('\n'))));
    // What the checker foretells: an upload for every _LD without an error.
    int foretold = 0;
    int line = 0;
    for (const QByteArray& l : text.split('\n')) {
        ++line;
        if (!l.startsWith("_LD"))
            continue;
        const QString at = QStringLiteral("%1:1: error: ").arg(line);
        if (std::none_of(found.begin(), found.end(),
                         [&](const QString& f) { return f.startsWith(at); }))
            ++foretold;
    }

    const QString path = writeTestFile(files_.filePath(QStringLiteral("script.sld")), text);
    QVERIFY(!path.isEmpty());
    // --check fails the script exactly when it finds an error.
    const bool error = std::any_of(found.begin(), found.end(), [](const QString& f) {
        return f.contains(QStringLiteral(": error: "));
    });
    const CliRun check = runCli({QStringLiteral("--check"), path}, files_.path());
    QVERIFY2(check.exitCode == (error ? 1 : 0), (check.out + check.err).constData());

    SimUnit unit;
    QVERIFY(unit.start({QStringLiteral("--program-ms"), QStringLiteral("20")}));
    QProcessEnvironment env = portEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    const CliRun r = runCli({QStringLiteral("--port"), unit.device(), path}, files_.path(), env);
    const QByteArray printed = r.out + r.err;
    // The runner's exit status tells a script that stopped from one that went to its end.
    const bool stops = !runnerSays.isEmpty();
    QVERIFY2(r.exitCode == (stops ? 1 : 0), printed.constData());
    QVERIFY2(printed.contains(runnerSays.toLocal8Bit()), printed.constData());
    QTRY_COMPARE_WITH_TIMEOUT(unit.uploads().size(), foretold, 3000);
    for (int n = 1; n <= foretold; ++n)
        QVERIFY2(unit.uploads().at(n - 1).ok, printed.constData());
}

void tst_loadchain::sameLinesRun_data() {
    QTest::addColumn<QByteArray>("script"); // after the line that enters the loader
    // A step that takes nothing keeps the file of the _LF before it.
    QTest::newRow("_LF alone after a file")
        << QByteArray("_LF app.bin\n_LF\n_LA 0x1000\n_LV 1\n_LD\n");
    QTest::newRow("_LF and a TAB after a file")
        << QByteArray("_LF app.bin\n_LF\tcfg.bin\n_LA 0x1000\n_LV 1\n_LD\n");
    // A refused step does not advance the steps: what follows it is ignored.
    QTest::newRow("a missing file, then _LF alone")
        << QByteArray("_LF none.bin\n_LF\n_LA 0x1000\n_LV 1\n_LD\n");
    QTest::newRow("an empty name") << QByteArray("_LF \n_LA 0x1000\n_LV 1\n_LD\n");
    QTest::newRow("an empty name after a file")
        << QByteArray("_LF app.bin\n_LF \n_LA 0x1000\n_LV 1\n_LD\n");
    QTest::newRow("an address too long")
        << QByteArray("_LF app.bin\n_LA " + QByteArray(50, '1') + "\n_LV 1\n_LD\n");
    for (quint32 seed = 1; seed <= 12; ++seed)
        QTest::addRow("generated %u", seed) << stepScript(seed);
}

void tst_loadchain::sameLinesRun() {
    // The checker and the runner agree on which upload steps are ignored, and a line the
    // checker says does nothing shows nothing in the runner's trace.
    QFETCH(QByteArray, script);
    const QByteArray text = kEnter + script;
    QSet<int> ignoredByChecker;
    QSet<int> doingNothing;
    for (const Diagnostic& d : checkScript(text, files_.path())) {
        if (d.text.contains(QLatin1String(" is ignored")))
            ignoredByChecker << int(d.line);
        if (d.text.endsWith(QLatin1String("the line does nothing")))
            doingNothing << int(d.line);
    }

    const QString path = writeTestFile(files_.filePath(QStringLiteral("lines.sld")), text);
    QVERIFY(!path.isEmpty());
    SimUnit unit;
    QVERIFY(unit.start({QStringLiteral("--program-ms"), QStringLiteral("20")}));
    QProcessEnvironment env = portEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    const CliRun r =
        runCli({QStringLiteral("--port"), unit.device(), QStringLiteral("--trace"), path},
               files_.path(), env);
    const QByteArray printed = r.out + r.err;
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, printed.constData());
    const QMap<int, QStringList> traced = traceByLine(r.out);
    QSet<int> ignoredByRunner;
    for (auto it = traced.begin(); it != traced.end(); ++it) {
        if (it.value().value(0).startsWith(QLatin1String("Trace: ignored: ")))
            ignoredByRunner << it.key();
    }
    const QByteArray both = text + "\n--- runner:\n" + printed;
    QVERIFY2(ignoredByChecker == ignoredByRunner, both.constData());
    for (const int line : std::as_const(doingNothing)) {
        QVERIFY2(traced.contains(line), both.constData());
        QVERIFY2(traced.value(line).isEmpty(), both.constData());
    }
}

QTEST_GUILESS_MAIN(tst_loadchain)
#include "tst_loadchain.moc"
