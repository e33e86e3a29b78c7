// The station view on a real station: simulated units come and go on four fixtures, each unit's
// run is the console runner in a process of its own, and the tiles, their tallies and the total
// say what the record file says. Stop during an upload asks first, ends every unit's run and
// releases every port; closing the window does the same.

#include "EngineFixture.h"
#include "app/StationTile.h"
#include "app/StationTiles.h"
#include "app/StationView.h"
#include "core/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <memory>

using namespace flash;
using namespace flash::test;

namespace {

// A label of tile i, as the operator reads it (places to break a line left out).
QString tileText(const StationView& view, int i, const char* name) {
    const auto* label = view.tile(i)->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text().remove(QChar(0x200B)) : QStringLiteral("<none>");
}

// Every (verdict, detail) pair tile i has shown.
struct SeenVerdicts {
    QList<QSet<QString>> seen;
    void watch(const StationView& view) {
        seen.resize(view.tiles()->size());
        QObject::connect(view.tiles(), &StationTiles::tileChanged, &view, [this, &view](int i) {
            const QString verdict = tileText(view, i, "verdictLabel");
            if (!verdict.isEmpty())
                seen[i] << verdict + QStringLiteral(" | ") + tileText(view, i, "detailLabel");
        });
    }
};

// The console runners this process has started that still run.
QList<qint64> childRunners() {
    QList<qint64> pids;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(::getpid()));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/children")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : f.readAll().split(' ')) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
            if (!pid.trimmed().isEmpty() && cmd.open(QIODevice::ReadOnly) &&
                cmd.readAll().startsWith(FLASH_LOADER_CLI_PATH))
                pids << pid.trimmed().toLongLong();
        }
    }
    return pids;
}

struct Fixtures {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimUnit>> sims;
    QStringList links;
    QString script;
    QString record;

    bool start(const QList<QStringList>& options) {
        writeTestFile(dir.filePath("img.bin"), testImage(3000));
        script = writeTestFile(dir.filePath("flash.sld"),
                               "_QC \"SN?\"\n_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x100\n_LV v1\n"
                               "_LD\n");
        record = dir.filePath("station.jsonl");
        for (int i = 0; i < options.size(); ++i) {
            links << dir.filePath(QStringLiteral("ttyFixture%1").arg(i));
            sims.push_back(std::make_unique<SimUnit>());
            if (!sims.back()->start(options[i] + QStringList{"--link", links.last(), "--serial",
                                                             "SN?=SN0001", "--program-ms", "50"},
                                    10 + i))
                return false;
        }
        QDir::setCurrent(dir.path());
        return true;
    }
    StationChoice choice() const { return {script, links, record, false}; }
};

} // namespace

class tst_stationview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        isolatePorts();
        qputenv("FLASHLOADER_CLOCK_SCALE", "0.05");
    }
    void fourUnitsComeAndGo();
    void stopDuringAnUpload_data();
    void stopDuringAnUpload();
    void recordThatCannotBeWritten();
    void stationProgramStopsOnCtrlC();
};

void tst_stationview::fourUnitsComeAndGo() {
    Fixtures f;
    const QStringList coming{
        "--units",           "2",  "--appear-after", "300", "--leave-after-upload", "300",
        "--come-back-after", "300"};
    QVERIFY(
        f.start({coming, coming,
                 coming + QStringList{"--faulty-every", "2", "--hangup-after", "1000"}, coming}));
    StationView view;
    view.resize(1280, 800);
    int beeps = 0;
    view.beep = [&beeps] { ++beeps; };
    StationChoice choice = f.choice();
    choice.beepOnFailure = true;
    QString error;
    QVERIFY2(view.start(choice, LoaderSettings{}, QStringLiteral(FLASH_LOADER_CLI_PATH), error),
             qPrintable(error));
    view.show();
    SeenVerdicts seen;
    seen.watch(view);
    QCOMPARE(tileText(view, 0, "portLabel"), f.links[0].mid(0).remove(QStringLiteral("/dev/")));
    QTRY_VERIFY_WITH_TIMEOUT(view.tiles()->total().units == 8 && !view.tiles()->anyFlashing(),
                             90000);
    for (int i : {0, 1, 3}) {
        QCOMPARE(tileText(view, i, "tallyLabel"),
                 QStringLiteral("2 units: 2 ok, 0 failed, yield 100.0%"));
        QVERIFY2(seen.seen[i].contains(QStringLiteral("OK | reply to SN?: SN0002")),
                 qPrintable(QStringList(seen.seen[i].values()).join(", ")));
    }
    QCOMPARE(tileText(view, 2, "tallyLabel"),
             QStringLiteral("2 units: 1 ok, 1 failed, yield 50.0%"));
    bool failedShown = false;
    for (const QString& s : seen.seen[2])
        failedShown = failedShown || (s.startsWith(QLatin1String("FAILED | ")) && s.size() > 9);
    QVERIFY2(failedShown, qPrintable(QStringList(seen.seen[2].values()).join(", ")));
    // Each unit leaves: its verdict goes with it, the tile waits for the next.
    QTRY_VERIFY_WITH_TIMEOUT(tileText(view, 0, "activityLabel").startsWith("waiting for a unit"),
                             30000);
    QCOMPARE(tileText(view, 0, "unitLabel"), QStringLiteral("unit 2"));
    QVERIFY(tileText(view, 0, "verdictLabel").isEmpty());
    QCOMPARE(view.findChild<QLabel*>("totalLabel")->text(),
             QStringLiteral("Total: 8 units: 7 ok, 1 failed, yield 87.5%"));
    QCOMPARE(beeps, 1); // the one failure sounded

    // The record is the console station's: a unit number on every unit's record.
    QFile record(f.record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray text = record.readAll();
    QCOMPARE(text.count("\"event\":\"unit-arrived\""), 8);
    QCOMPARE(text.count("\"event\":\"result\""), 8);
    QVERIFY(text.contains("\"event\":\"unit-left\",\"unit\":2"));
    QVERIFY(text.contains("\"event\":\"reply\",\"unit\":2"));
    QSignalSpy stopped(&view, &StationView::stopped);
    QVERIFY(view.requestStop()); // nothing flashes: no question
    QTRY_VERIFY(stopped.count() == 1);
    QVERIFY(childRunners().isEmpty());
}

void tst_stationview::stopDuringAnUpload_data() {
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window") << true;
}

void tst_stationview::stopDuringAnUpload() {
    QFETCH(bool, byClosing);
    // Units that never get past their upload, at the clock's own pace; a third port has no
    // device.
    qputenv("FLASHLOADER_CLOCK_SCALE", "1");
    const auto fastAgain = qScopeGuard([] { qputenv("FLASHLOADER_CLOCK_SCALE", "0.05"); });
    Fixtures f;
    const QStringList stalling{"--units", "1", "--stall-after", "1000"};
    QVERIFY(f.start({stalling, stalling}));
    f.links << f.dir.filePath(QStringLiteral("ttyMissing"));
    StationView view;
    view.resize(1280, 800);
    int beeps = 0;
    view.beep = [&beeps] { ++beeps; };
    QString error;
    QVERIFY2(view.start(f.choice(), LoaderSettings{}, QStringLiteral(FLASH_LOADER_CLI_PATH), error),
             qPrintable(error));
    view.show();
    QTRY_COMPARE(tileText(view, 2, "activityLabel"),
                 QStringLiteral("waiting for a unit: device not there"));
    QTRY_VERIFY_WITH_TIMEOUT(f.sims[0]->output().contains("receiving upload 1") &&
                                 f.sims[1]->output().contains("receiving upload 1"),
                             60000);
    QTRY_VERIFY(view.tiles()->flashing(0) && view.tiles()->flashing(1));
    QCOMPARE(view.runningChildren().size(), 2);
    // No: the station goes on.
    QStringList asked;
    view.confirm = [&asked](const QString& q) {
        asked << q;
        return false;
    };
    if (byClosing)
        QVERIFY(!view.close());
    else
        QVERIFY(!view.requestStop());
    QCOMPARE(asked.size(), 1);
    QVERIFY2(
        asked[0].contains(f.links[0] + QStringLiteral(", ") + f.links[1] + QStringLiteral(".")),
        qPrintable(asked[0]));
    QVERIFY(view.running());
    QCOMPARE(view.runningChildren().size(), 2);
    // Yes: every run stops as a console run stops, every port is released.
    view.confirm = [](const QString&) { return true; };
    QSignalSpy stopped(&view, &StationView::stopped);
    QElapsedTimer stopTime;
    stopTime.start();
    if (byClosing)
        view.close();
    else
        QVERIFY(view.requestStop());
    QVERIFY(stopped.wait(10000));
    qInfo("every run ended %lld ms after the stop", stopTime.elapsed());
    QVERIFY(childRunners().isEmpty());
    for (const auto& sim : f.sims)
        QVERIFY(deviceUnlocked(sim->device()));
    for (int i : {0, 1}) {
        QCOMPARE(tileText(view, i, "verdictLabel"), QStringLiteral("FAILED"));
        QCOMPARE(tileText(view, i, "detailLabel"), QStringLiteral("Interrupted."));
        QCOMPARE(tileText(view, i, "activityLabel"), QStringLiteral("stopped"));
        QCOMPARE(tileText(view, i, "tallyLabel"),
                 QStringLiteral("1 unit: 0 ok, 1 failed, yield 0.0%"));
    }
    QCOMPARE(tileText(view, 2, "activityLabel"), QStringLiteral("stopped"));
    QCOMPARE(beeps, 0); // the signal is off unless chosen, and a stop is no failure to sound
    if (byClosing)
        QTRY_VERIFY(!view.isVisible());
}

void tst_stationview::recordThatCannotBeWritten() {
    // A record file on a full disk: the station goes on, and every tile says so.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("/dev/full is not there");
    Fixtures f;
    QVERIFY(f.start({{"--units", "1"}}));
    f.links << f.dir.filePath(QStringLiteral("ttyMissing"));
    StationChoice choice = f.choice();
    choice.record = QStringLiteral("/dev/full");
    StationView view;
    view.resize(1280, 800);
    QString error;
    QVERIFY2(view.start(choice, LoaderSettings{}, QStringLiteral(FLASH_LOADER_CLI_PATH), error),
             qPrintable(error));
    QCOMPARE(view.findChild<QLabel*>("recordLabel")->text(), QStringLiteral("record: /dev/full"));
    QTRY_VERIFY_WITH_TIMEOUT(view.tiles()->total().units == 1, 60000);
    const QString trouble =
        QStringLiteral("cannot write to the log /dev/full: No space left on device");
    for (int i : {0, 1})
        QCOMPARE(tileText(view, i, "recordTroubleLabel"), QStringLiteral("record: ") + trouble);
    QCOMPARE(view.findChild<QLabel*>("recordLabel")->text(), QStringLiteral("record: ") + trouble);
    QCOMPARE(tileText(view, 0, "verdictLabel"), QStringLiteral("OK"));
    QVERIFY(view.requestStop());
}

void tst_stationview::stationProgramStopsOnCtrlC() {
    // flash-loader --station with a script and a port starts at once (the record file from the
    // remembered choice); Ctrl-C during an upload stops the run as a console run stops, ends
    // every unit's run, releases the port and ends the program.
    qputenv("FLASHLOADER_CLOCK_SCALE", "1");
    const auto fastAgain = qScopeGuard([] { qputenv("FLASHLOADER_CLOCK_SCALE", "0.05"); });
    Fixtures f;
    QVERIFY(f.start({{"--units", "1", "--stall-after", "1000"}}));
    QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("config/Flash Loader")));
    writeTestFile(f.dir.filePath(QStringLiteral("config/Flash Loader/station.ini")),
                  "[station]\nrecord=" + f.record.toLocal8Bit() + "\n");
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), f.dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(f.dir.path());
    window.start(QStringLiteral(FLASH_LOADER_PATH), {"--station", "--port", f.links[0], f.script});
    QVERIFY(window.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(f.sims[0]->output().contains("receiving upload 1"), 60000);
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(window.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const QList<QByteArray> runs = children.readAll().simplified().split(' ');
    QCOMPARE(runs.size(), 1);
    ::kill(pid_t(window.processId()), SIGINT);
    QVERIFY(window.waitForFinished(10000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(runs[0])));
    QVERIFY(deviceUnlocked(f.sims[0]->device()));
    QFile record(f.record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY2(record.readAll().contains("\"event\":\"result\",\"unit\":1"), "no result");
    record.seek(0);
    QVERIFY(record.readAll().contains("\"result\":\"interrupted\""));
}

QTEST_MAIN(tst_stationview)
#include "tst_stationview.moc"
