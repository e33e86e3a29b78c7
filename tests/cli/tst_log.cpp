// The console runner's record of a run (--log FILE): JSON Lines that a production line keeps for
// traceability. Every line must parse, carry its time, port and event, and the fields of its
// event; the upload's facts must be the ones the unit received; the result must match the exit
// status.

#include "EngineFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace flash::test;

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields every record of an event has, with their JSON types.
const QHash<QString, QList<std::pair<QString, QJsonValue::Type>>>& eventFields() {
    using T = QJsonValue::Type;
    static const QHash<QString, QList<std::pair<QString, QJsonValue::Type>>> fields{
        {"start", {}},
        {"status", {{"text", T::String}}},
        {"message", {{"text", T::String}, {"error", T::Bool}}},
        {"question", {{"text", T::String}, {"answer", T::Bool}}},
        {"upload-begin",
         {{"file", T::String},
          {"size", T::Double},
          {"checksum", T::String},
          {"address", T::String},
          {"version", T::String},
          {"baud", T::Double},
          {"bits", T::Double}}},
        {"progress", {{"percent", T::Double}, {"bytes", T::Double}}},
        {"upload-end", {{"bytes", T::Double}, {"complete", T::Bool}, {"seconds", T::Double}}},
        {"result",
         {{"result", T::String},
          {"exit", T::Double},
          {"uploads", T::Double},
          {"bytes", T::Double},
          {"seconds", T::Double}}},
    };
    return fields;
}

// Parses every line of the log and checks the fields every record has; the records in order.
QList<QJsonObject> parseLog(const QByteArray& text, const QString& port, QString* fault) {
    static const QRegularExpression kTime(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    QList<QJsonObject> records;
    if (!text.endsWith('\n')) {
        *fault = QStringLiteral("the log does not end with a line end");
        return records;
    }
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    for (const QByteArray& line : lines) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            *fault = QStringLiteral("not a JSON object: ") + QString::fromUtf8(line);
            return records;
        }
        const QJsonObject o = doc.object();
        const QString event = o.value(QStringLiteral("event")).toString();
        if (!kTime.match(o.value(QStringLiteral("time")).toString()).hasMatch() ||
            o.value(QStringLiteral("port")).toString() != port || !eventFields().contains(event)) {
            *fault = QStringLiteral("time, port or event wrong: ") + QString::fromUtf8(line);
            return records;
        }
        for (const auto& [name, type] : eventFields().value(event)) {
            if (o.value(name).type() != type) {
                *fault = QStringLiteral("%1 lacks %2: ").arg(event, name) + QString::fromUtf8(line);
                return records;
            }
        }
        records << o;
    }
    return records;
}

QList<QJsonObject> ofEvent(const QList<QJsonObject>& records, const QString& event) {
    QList<QJsonObject> found;
    for (const QJsonObject& o : records) {
        if (o.value(QStringLiteral("event")).toString() == event)
            found << o;
    }
    return found;
}

QProcessEnvironment environmentFor(const QString& device) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), device);
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    return env;
}

// Larger than what the pseudo-terminal's buffers take after a unit stops reading (some 70 KB),
// so that an upload to a unit that hangs up after 9000 bytes always breaks off.
constexpr int kImageSize = 120000;
const QByteArray kUploadScript = "_TC \"LOADR^M\"\n_LF img.bin\n_LA 0x8000\n_LV rel-7\n_LD\n"
                                 "_DM \"flashed\"\n";

} // namespace

class tst_log : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void recordsOfARun_data();
    void recordsOfARun();
    void runnersShareOneLog();
    void logThatCannotBeWritten_data();
    void logThatCannotBeWritten();
    void progressOfEveryTenth_data();
    void progressOfEveryTenth();
    void interruptedUpload_data();
    void interruptedUpload();
};

void tst_log::recordsOfARun_data() {
    QTest::addColumn<QStringList>("unit");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    // The uploaded bytes the result counts; -1: the upload broke off (fewer than the image).
    QTest::addColumn<int>("bytes");
    // A part of the first error message; empty: none.
    QTest::addColumn<QString>("error");

    QTest::newRow("successful upload") << QStringList{} << 0 << "ok" << kImageSize << QString();
    QTest::newRow("unit gone during the upload")
        << QStringList{"--hangup-after", "9000"} << 1 << "failed" << -1 << QString("Error!");
    QTest::newRow("unit not in loader mode")
        << QStringList{"--no-loader"} << 1 << "failed" << 0
        << QString("Error! Unit not in Loader Mode! Exiting script");
    QTest::newRow("no unit answers") << QStringList{"--silent"} << 3 << "no unit" << 0
                                     << QString("no unit answered on COM1 (/dev/");
}

void tst_log::recordsOfARun() {
    QFETCH(QStringList, unit);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(int, bytes);
    QFETCH(QString, error);

    SimUnit sim;
    QVERIFY(sim.start(unit));
    QTemporaryDir dir;
    const QByteArray image = testImage(kImageSize);
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), image);
    const QString script = writeTestFile(dir.filePath(QStringLiteral("up.sld")), kUploadScript);
    // Records are appended: what an earlier run wrote stays.
    const QString log = dir.filePath(QStringLiteral("runs.jsonl"));
    const QByteArray earlier = "{\"event\":\"earlier\"}\n";
    writeTestFile(log, earlier);

    const CliRun r = runCli({"--port", sim.device(), "--log", log, script}, dir.path(),
                            environmentFor(sim.device()));
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());

    const QByteArray text = readFile(log);
    QVERIFY2(text.startsWith(earlier), text.constData());
    QString fault;
    const QList<QJsonObject> records = parseLog(text.mid(earlier.size()), sim.device(), &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(records.size() >= 2);
    QCOMPARE(records.first().value("event").toString(), QStringLiteral("start"));
    QCOMPARE(records.first().value("script").toString(), script);

    // The result is the last record and agrees with the exit status.
    const QJsonObject last = records.last();
    QCOMPARE(last.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(last.value("result").toString(), result);
    QCOMPARE(last.value("exit").toInt(), exitCode);
    if (error.isEmpty())
        QVERIFY2(!last.contains("error"), qPrintable(last.value("error").toString()));
    else
        QVERIFY2(last.value("error").toString().contains(error),
                 qPrintable(last.value("error").toString()));

    // Every status text and message the runner printed is recorded, in order.
    QStringList printed;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.startsWith("Status: "))
            printed << QString::fromLocal8Bit(line.mid(8));
    }
    QStringList recorded;
    for (const QJsonObject& o : ofEvent(records, "status")) {
        if (!o.value("text").toString().trimmed().isEmpty())
            recorded << o.value("text").toString();
    }
    QCOMPARE(recorded, printed);

    const QList<QJsonObject> begins = ofEvent(records, "upload-begin");
    const QList<QJsonObject> ends = ofEvent(records, "upload-end");
    QCOMPARE(ends.size(), begins.size());
    if (bytes == 0) {
        QVERIFY(begins.isEmpty());
        QCOMPARE(last.value("bytes").toInteger(), 0);
        return;
    }
    QCOMPARE(begins.size(), 1);
    // The upload's facts are those of the header the unit received.
    const QJsonObject begin = begins.first();
    QCOMPARE(begin.value("file").toString(), QStringLiteral("img.bin"));
    QCOMPARE(begin.value("size").toInteger(), kImageSize);
    QCOMPARE(begin.value("checksum").toString(), QString::number(sum16(image), 16));
    QCOMPARE(begin.value("address").toString(), QStringLiteral("0x8000"));
    QCOMPARE(begin.value("version").toString(), QStringLiteral("REL-7"));

    // Progress: one record per tenth passed, rising, with the bytes sent then.
    const QList<QJsonObject> steps = ofEvent(records, "progress");
    int lastPercent = 0;
    for (const QJsonObject& step : steps) {
        const int percent = step.value("percent").toInt();
        QVERIFY2(percent > lastPercent && percent % 10 == 0, qPrintable(QString::number(percent)));
        QVERIFY(step.value("bytes").toInteger() * 10 / kImageSize * 10 == percent);
        lastPercent = percent;
    }
    const QJsonObject end = ends.first();
    QVERIFY(end.value("seconds").toDouble() >= 0);
    if (bytes > 0) {
        QCOMPARE(lastPercent, 100);
        QCOMPARE(steps.size(), 10);
        QCOMPARE(end.value("bytes").toInteger(), bytes);
        QCOMPARE(end.value("complete").toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.uploads().isEmpty(), 5000);
        QVERIFY(sim.uploads().first().ok);
        QCOMPARE(sim.uploads().first().checksum.toLower(), begin.value("checksum").toString());
        QCOMPARE(last.value("bytes").toInteger(), bytes);
        QCOMPARE(ofEvent(records, "message").last().value("text").toString(), "flashed");
        QCOMPARE(ofEvent(records, "message").last().value("error").toBool(), false);
    } else {
        QVERIFY(lastPercent < 100);
        QVERIFY(end.value("bytes").toInteger() < kImageSize);
        QCOMPARE(end.value("complete").toBool(), false);
        QCOMPARE(last.value("bytes").toInteger(), end.value("bytes").toInteger());
        // The error message that stopped the run is recorded as one.
        bool errorRecorded = false;
        for (const QJsonObject& o : ofEvent(records, "message"))
            errorRecorded |= o.value("error").toBool() &&
                             o.value("text").toString().startsWith(last.value("error").toString());
        QVERIFY(errorRecorded);
    }
}

void tst_log::runnersShareOneLog() {
    // Two runners uploading at the same time into one file: no record is cut or mixed.
    SimUnit a;
    QVERIFY(a.start({}, 1));
    SimUnit b;
    QVERIFY(b.start({}, 2));
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), testImage(kImageSize));
    const QString script = writeTestFile(dir.filePath(QStringLiteral("up.sld")), kUploadScript);
    const QString log = dir.filePath(QStringLiteral("shared.jsonl"));
    std::vector<std::unique_ptr<QProcess>> runners;
    for (const QString& device : {a.device(), b.device()}) {
        runners.push_back(std::make_unique<QProcess>());
        runners.back()->setProcessEnvironment(environmentFor(device));
        runners.back()->setWorkingDirectory(dir.path());
        runners.back()->start(QStringLiteral(FLASH_LOADER_CLI_PATH),
                              {"--port", device, "--log", log, script});
    }
    for (const auto& runner : runners) {
        QVERIFY(runner->waitForFinished(60000));
        QCOMPARE(runner->exitCode(), 0);
    }
    const QList<QByteArray> lines = readFile(log).split('\n');
    QStringList results;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(!o.isEmpty(), line.constData());
        if (o.value("event").toString() == "result")
            results << o.value("port").toString();
    }
    results.sort();
    QStringList devices{a.device(), b.device()};
    devices.sort();
    QCOMPARE(results, devices);
}

void tst_log::logThatCannotBeWritten_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed");
    // Whether the script ran (a log that cannot be opened stops the run before the unit).
    QTest::addColumn<bool>("ran");

    QTest::newRow("folder missing")
        << "%DIR%/missing/runs.jsonl" << 2
        << "flash-loader-cli: cannot open the log %DIR%/missing/runs.jsonl: No such file or "
           "directory"
        << false;
    QTest::newRow("a folder") << "%DIR%" << 2
                              << "flash-loader-cli: cannot open the log %DIR%: Is a directory"
                              << false;
    QTest::newRow("FIFO nobody reads")
        << "%DIR%/fifo" << 2
        << "flash-loader-cli: cannot open the log %DIR%/fifo: nobody reads this FIFO" << false;
    // The run goes on (an upload is never cut for its record), but cannot end as a success.
    QTest::newRow("full disk")
        << "/dev/full" << 1
        << "flash-loader-cli: cannot write to the log /dev/full: No space left on device" << true;
}

void tst_log::logThatCannotBeWritten() {
    QFETCH(QString, log);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    QFETCH(bool, ran);
    SimUnit sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    log.replace("%DIR%", dir.path());
    printed.replace("%DIR%", dir.path());
    const QString script =
        writeTestFile(dir.filePath(QStringLiteral("s.sld")), "_TC \"LOADR^M\"\n_DM \"ran\"\n");

    const CliRun r = runCli({"--log", log, script}, dir.path(), environmentFor(sim.device()));
    const QByteArray all = r.out + r.err;
    QVERIFY2(r.exitCode == exitCode, all.constData());
    QVERIFY2(r.err.contains(printed.toLocal8Bit() + '\n'), all.constData());
    // Said once, not for every record.
    QCOMPARE(r.err.count("cannot"), 1);
    QCOMPARE(r.out.contains("Message: ran"), ran);
    if (!ran)
        QVERIFY2(r.out.isEmpty(), r.out.constData());
}

void tst_log::progressOfEveryTenth_data() {
    QTest::addColumn<int>("size");
    // Blocks of 2000 bytes: one block may cross several tenths.
    QTest::newRow("three blocks") << 5000;
    QTest::newRow("one block") << 1999;
    QTest::newRow("eleven blocks") << 20001;
}

void tst_log::progressOfEveryTenth() {
    // Every tenth crossed has its record, in order, with the bytes sent when it was crossed.
    QFETCH(int, size);
    SimUnit sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("img.bin")), testImage(size));
    const QString script = writeTestFile(dir.filePath(QStringLiteral("up.sld")), kUploadScript);
    const QString log = dir.filePath(QStringLiteral("runs.jsonl"));
    const CliRun r = runCli({"--port", sim.device(), "--log", log, script}, dir.path(),
                            environmentFor(sim.device()));
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QString fault;
    const QList<QJsonObject> records = parseLog(readFile(log), sim.device(), &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QList<int> percents;
    qint64 lastBytes = 0;
    for (const QJsonObject& step : ofEvent(records, "progress")) {
        const int percent = step.value("percent").toInt();
        const qint64 bytes = step.value("bytes").toInteger();
        percents << percent;
        // Sent when crossed: at least the tenth, less than the next one before this step.
        QVERIFY2(bytes * 100 >= qint64(percent) * size && bytes >= lastBytes,
                 qPrintable(QStringLiteral("%1%: %2 bytes").arg(percent).arg(bytes)));
        QVERIFY(bytes % 2000 == 0 || bytes == size);
        lastBytes = bytes;
    }
    QCOMPARE(percents, (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    QCOMPARE(lastBytes, size);
}

void tst_log::interruptedUpload_data() {
    QTest::addColumn<QByteArray>("name"); // as the script names the file
    QTest::addColumn<QString>("shown");   // as the runner shows it
    QTest::newRow("plain name") << QByteArray("img.bin") << QStringLiteral("img.bin");
    QTest::newRow("name not UTF-8") << QByteArray("caf\xE9.bin") << QStringLiteral("caf\\xE9.bin");
}

void tst_log::interruptedUpload() {
    // A signal during an upload: the upload ends in the record with the bytes sent, as printed,
    // and the result counts them; the file is named as the runner shows it everywhere else.
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "115200"}));
    QTemporaryDir dir;
    // Made by its bytes: a name that is not UTF-8 does not survive a QString.
    const QByteArray bytes = testImage(kImageSize);
    const int fd = ::open((QFile::encodeName(dir.path()) + '/' + name).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
    QByteArray text = kUploadScript;
    text.replace("img.bin", name);
    const QString script = writeTestFile(dir.filePath(QStringLiteral("up.sld")), text);
    const QString log = dir.filePath(QStringLiteral("runs.jsonl"));
    QProcess cli;
    cli.setProcessEnvironment(environmentFor(sim.device()));
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--port", sim.device(), "--log", log, script});
    QVERIFY(cli.waitForStarted());
    // Once the first tenth is sent.
    QDeadlineTimer deadline(30000);
    while (!readFile(log).contains("\"event\":\"progress\"") && !deadline.hasExpired() &&
           cli.state() == QProcess::Running)
        cli.waitForFinished(50);
    QVERIFY2(readFile(log).contains("\"event\":\"progress\""), readFile(log).constData());
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(20000));
    const QByteArray err = cli.readAllStandardError();
    QCOMPARE(cli.exitCode(), 128 + SIGINT);
    const QRegularExpression kSent(
        QStringLiteral("Interrupted during upload of %1: (\\d+) of %2 bytes sent\\.")
            .arg(QRegularExpression::escape(shown))
            .arg(kImageSize));
    const QRegularExpressionMatch m = kSent.match(QString::fromLocal8Bit(err));
    QVERIFY2(m.hasMatch(), err.constData());
    const qint64 sent = m.captured(1).toLongLong();
    QVERIFY(sent > 0 && sent < kImageSize);

    QString fault;
    const QList<QJsonObject> records = parseLog(readFile(log), sim.device(), &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QList<QJsonObject> ends = ofEvent(records, "upload-end");
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value("bytes").toInteger(), sent);
    QCOMPARE(ends.first().value("complete").toBool(), false);
    const QJsonObject last = records.last();
    QCOMPARE(last.value("event").toString(), QStringLiteral("result"));
    QCOMPARE(last.value("result").toString(), QStringLiteral("interrupted"));
    QCOMPARE(last.value("exit").toInt(), 128 + SIGINT);
    QCOMPARE(last.value("bytes").toInteger(), sent);
}

QTEST_GUILESS_MAIN(tst_log)
#include "tst_log.moc"
