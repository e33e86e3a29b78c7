// The station view's tiles from a stream of the station's records (and what the ports' watches
// tell while they wait): what each tile says at every step of a unit's way, and the tallies.

#include "app/StationTiles.h"

#include <QTest>

using namespace flash;

namespace {

// One step of a port's stream: a record ("{...}"), a watch's obstacle ("obstacle:TEXT",
// "missing:TEXT") or the station's stop ("stop").
void feed(StationTiles& tiles, int i, const QString& step) {
    // The offsets 9 and 8 are the lengths of the two prefixes with their colons. A bare
    // "obstacle:" therefore passes an empty text, which the "port back" row uses to clear an
    // obstacle. Records start with a brace, so they cannot be taken for one of the other steps.
    if (step.startsWith(QLatin1String("obstacle:")))
        tiles.setObstacle(i, step.mid(9), false);
    else if (step.startsWith(QLatin1String("missing:")))
        tiles.setObstacle(i, step.mid(8), true);
    else if (step == QLatin1String("stop"))
        tiles.setStopped(i);
    else
        tiles.takeRecord(i, step.toUtf8());
}

// rest holds further JSON members without braces. The comma is added only when there are some,
// since a trailing comma would make the record invalid JSON. rest is filled in last, so a percent
// sign with a digit inside it is not taken for a placeholder.
QString rec(const QString& event, int unit, const QString& rest = {}) {
    return QStringLiteral(R"({"time":"2026-12-18T10:00:00.000+00:00","port":"/dev/pts/3",)"
                          R"("event":"%1","unit":%2%3})")
        .arg(event)
        .arg(unit)
        .arg(rest.isEmpty() ? QString() : QStringLiteral(",") + rest);
}

// Both texts are filled in by one arg() call, so a placeholder-like piece in the first is not
// replaced by the second. Nothing is escaped: a quote or backslash in the error would break the
// JSON. The exit value is fixed at 1, which is why kOk is written out separately.
QString result(int unit, const QString& result, const QString& error) {
    return rec(QStringLiteral("result"), unit,
               QStringLiteral(R"("result":"%1","error":"%2","exit":1)").arg(result, error));
}

const QString kArrived = rec(QStringLiteral("unit-arrived"), 1);
const QString kBegin = rec(QStringLiteral("upload-begin"), 1,
                           R"("file":"/srv/img/app.bin","size":4000,"baud":115200,"bits":10)");
// 1000 of the 4000 bytes announced by kBegin, which the tile shows as 25 percent.
const QString kProgress = rec(QStringLiteral("progress"), 1, R"("bytes":1000)");
// In a raw string the \r\n stay as backslash sequences, which the JSON parser turns into CR and
// LF. The tile is expected to show the kept value, not the whole reply.
const QString kReply =
    rec(QStringLiteral("reply"), 1, R"("command":"SN?","kept":"SN0002","reply":"\r\nSN0002\r\n")");
const QString kOk = rec(QStringLiteral("result"), 1, R"("result":"ok","error":"","exit":0)");
const QString kLeft = rec(QStringLiteral("unit-left"), 1);

} // namespace

// Drives StationTiles without a window, a port or a unit: a test names the ports, passes steps
// through feed() and compares the resulting texts and signal counts. The steps build on one
// another, so their order within a row is part of the case.
class TestStationTiles : public QObject {
    Q_OBJECT
private slots:
    void tileSays_data();
    void tileSays();
    void totalOverPorts();
    void recordTroubleOnEveryTile();
    void reasonsForWaiting_data();
    void reasonsForWaiting();
};

void TestStationTiles::tileSays_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("tally");

    // With no finished unit the tally leaves the yield out, as there is nothing to divide by.
    const QString none = QStringLiteral("0 units: 0 ok, 0 failed");
    QTest::newRow("nothing yet") << QStringList{} << "no unit yet"
                                 << "waiting for a unit" << -1 << ""
                                 << "" << none;
    QTest::newRow("arrival") << QStringList{kArrived} << "unit 1"
                             << "starting" << -1 << ""
                             << "" << none;
    QTest::newRow("status") << QStringList{kArrived, rec("status", 1, R"("text":"Established")")}
                            << "unit 1"
                            << "Established" << -1 << ""
                            << "" << none;
    QTest::newRow("progress") << QStringList{kArrived, kReply, kBegin, kProgress} << "unit 1"
                              << "flashing" << 25 << ""
                              << "reply to SN?: SN0002" << none;
    QTest::newRow("ok with its serial number")
        << QStringList{kArrived, kReply, kBegin, kProgress, kOk} << "unit 1"
        << "waiting for it to be taken out" << -1 << "OK"
        << "reply to SN?: SN0002"
        << "1 unit: 1 ok, 0 failed, yield 100.0%";
    // The error takes the place of the serial number reply in the detail line, and the percentage
    // goes back to -1, meaning no progress to show.
    QTest::newRow("failed with its first error")
        << QStringList{kArrived, kReply, kBegin, result(1, "failed", "Error! COM port is closed.")}
        << "unit 1"
        << "waiting for it to be taken out" << -1 << "FAILED"
        << "Error! COM port is closed."
        << "1 unit: 0 ok, 1 failed, yield 0.0%";
    // A crash counts as a failure in the tally; only the prefix in the detail line tells it from a
    // plain one.
    QTest::newRow("crashed") << QStringList{kArrived, kBegin, kProgress,
                                            result(1, "crashed",
                                                   "killed by signal 9 (SIGKILL, Killed)")}
                             << "unit 1"
                             << "waiting for it to be taken out" << -1 << "FAILED"
                             << "crashed: killed by signal 9 (SIGKILL, Killed)"
                             << "1 unit: 0 ok, 1 failed, yield 0.0%";
    // The stop replaces the activity alone: verdict, detail and tally stay as the result left
    // them.
    QTest::newRow("interrupted by the stop")
        << QStringList{kArrived, kBegin, kProgress, result(1, "interrupted", "Interrupted."),
                       "stop"}
        << "unit 1"
        << "stopped" << -1 << "FAILED"
        << "Interrupted."
        << "1 unit: 0 ok, 1 failed, yield 0.0%";
    QTest::newRow("left: the verdict goes with the unit")
        << QStringList{kArrived, kOk, kLeft} << "unit 1"
        << "waiting for a unit" << -1 << ""
        << ""
        << "1 unit: 1 ok, 0 failed, yield 100.0%";
    // Neither the reply nor the error of unit 1 may show on unit 2. The tally still says 1 unit
    // because a unit is counted at its result, not at its arrival.
    QTest::newRow("second unit starts clean")
        << QStringList{kArrived, kReply, result(1, "failed", "E"), kLeft, rec("unit-arrived", 2)}
        << "unit 2"
        << "starting" << -1 << ""
        << ""
        << "1 unit: 0 ok, 1 failed, yield 0.0%";
    QTest::newRow("port busy")
        << QStringList{"obstacle:Device or resource busy (in use by minicom, process 4242)"}
        << "no unit yet"
        << "waiting for a unit: busy: held by minicom (pid 4242)" << -1 << ""
        << "" << none;
    QTest::newRow("port gone") << QStringList{kArrived, kOk, kLeft, "missing:ttyUSB0 is not there"}
                               << "unit 1"
                               << "waiting for a unit: device not there" << -1 << ""
                               << ""
                               << "1 unit: 1 ok, 0 failed, yield 100.0%";
    QTest::newRow("port back") << QStringList{"missing:ttyUSB0 is not there", "obstacle:"}
                               << "no unit yet"
                               << "waiting for a unit" << -1 << ""
                               << "" << none;
}

void TestStationTiles::tileSays() {
    QFETCH(QStringList, steps);
    StationTiles tiles({QStringLiteral("ttyUSB0")});
    int changes = 0;
    // Connected before the first step, so that the count below covers them all.
    connect(&tiles, &StationTiles::tileChanged, this, [&changes] { ++changes; });
    for (const QString& step : steps)
        feed(tiles, 0, step);
    const TileTexts t = tiles.texts(0);
    QCOMPARE(t.port, QStringLiteral("ttyUSB0"));
    QTEST(t.unit, "unit");
    QTEST(t.activity, "activity");
    QTEST(t.percent, "percent");
    QTEST(t.verdict, "verdict");
    QTEST(t.detail, "detail");
    QTEST(t.tally, "tally");
    // Each step must give exactly one tileChanged, whether it is a record, an obstacle or the
    // stop; the row without steps expects none.
    QCOMPARE(changes, steps.size());
    if (t.percent >= 0)
        QCOMPARE(t.file, QStringLiteral("app.bin"));
}

void TestStationTiles::totalOverPorts() {
    StationTiles tiles({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    int totals = 0;
    connect(&tiles, &StationTiles::totalChanged, this, [&totals] { ++totals; });
    // Port a finishes one good and one failed unit, and port c below one good unit. That makes 2
    // of 3, or 66.7 percent, while port b stays at zero.
    for (const QString& s :
         {kArrived, kOk, kLeft, rec("unit-arrived", 2), result(2, "failed", "E")})
        feed(tiles, 0, s);
    for (const QString& s : {kArrived, kOk})
        feed(tiles, 2, s);
    QCOMPARE(tiles.totalText(), QStringLiteral("Total: 3 units: 2 ok, 1 failed, yield 66.7%"));
    QCOMPARE(tiles.texts(1).tally, QStringLiteral("0 units: 0 ok, 0 failed"));
    // Seven records were fed but only three were results, so arrivals and departures do not signal
    // a new total.
    QCOMPARE(totals, 3);
    QVERIFY(!tiles.anyFlashing());
    // A port counts as flashing from the arrival on, before any upload-begin. The check above
    // shows that a result ends this even while the unit is still in place.
    feed(tiles, 1, kArrived);
    QVERIFY(tiles.flashing(1) && tiles.anyFlashing());
}

void TestStationTiles::recordTroubleOnEveryTile() {
    StationTiles tiles({QStringLiteral("a"), QStringLiteral("b")});
    QList<int> changed;
    connect(&tiles, &StationTiles::tileChanged, this, [&changed](int i) { changed << i; });
    tiles.setRecordTrouble(QStringLiteral("cannot write to the log /x: No space left on device"));
    // The trouble belongs to no single port, so every tile is announced once, in index order.
    QCOMPARE(changed, (QList<int>{0, 1}));
    QCOMPARE(tiles.recordTrouble(),
             QStringLiteral("cannot write to the log /x: No space left on device"));
}

void TestStationTiles::reasonsForWaiting_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("none") << "" << false << "";
    // With missing set, the obstacle text does not show: this row and the next have different
    // texts and the same reason.
    QTest::newRow("missing") << "/dev/ttyUSB0 is not there" << true << "device not there";
    QTest::newRow("not a serial device")
        << "/tmp/x is not a serial device" << true << "device not there";
    QTest::newRow("held, program known")
        << "Device or resource busy (in use by flash-loader-cli, process 1234)" << false
        << "busy: held by flash-loader-cli (pid 1234)";
    // The program name may itself contain a comma, so it ends at the last ", process " and not at
    // the first comma: "a, b" with pid 7.
    QTest::newRow("held, program with a comma")
        << "Device or resource busy (in use by a, b, process 7)" << false
        << "busy: held by a, b (pid 7)";
    QTest::newRow("held, program unknown") << "Device or resource busy (in use by process 99)"
                                           << false << "busy: held by another program (pid 99)";
    // A text that names no holding process is passed on unchanged.
    QTest::newRow("other") << "Permission denied" << false << "Permission denied";
}

void TestStationTiles::reasonsForWaiting() {
    QFETCH(QString, obstacle);
    QFETCH(bool, missing);
    QTEST(waitingReason(obstacle, missing), "reason");
}

QTEST_GUILESS_MAIN(TestStationTiles)
#include "tst_stationtiles.moc"
