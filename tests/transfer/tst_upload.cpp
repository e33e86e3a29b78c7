// The load commands and the file upload against the simulated unit on a real pseudo-terminal:
// the header line, the 2000-byte blocks with their progress steps, the pauses, the prompt
// recovery, and every way an upload can end.

#include "EngineFixture.h"
#include "core/Trace.h"

#include "transfer/ProgressModel.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <sys/stat.h>

using namespace flash;
using namespace flash::test;

namespace {

const QString kCancelled =
    QStringLiteral("Upload cancelled/incomplete!!! Upload for %1 section was incomplete.");
const QString kNoPromptAfter = QStringLiteral(
    "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.");
const QString kPortClosed =
    QStringLiteral("Error! COM port is closed. Check RS232 connection. Cancel upload.");
const QString kNeverEmpties =
    QStringLiteral("Error! Output Buffer never empties. Check RS232 connection. Cancel upload.");
const QString kUnableToOpen = QStringLiteral("Error! Unable to open file %1. Cannot upload file.");
const QString kChanged =
    QStringLiteral("Error! File %1 has changed since its checksum was taken. Exiting script.");
const QString kChangedDuring =
    QStringLiteral("Error! File %1 changed during upload. Upload unsuccessful. Exiting script.");
const QString kTerminated = QStringLiteral("Script file reading terminated by user/error(s).");
const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");

constexpr char kEnterLoader[] = "_TC \"LOADR^M\"\n";

// `size` bytes whose byte sum is exactly `sum`.
QByteArray bytesWithSum(int size, int sum) {
    QByteArray data(size, static_cast<char>(sum / size));
    for (int i = 0; i < sum % size; ++i)
        data[i] = static_cast<char>(sum / size + 1);
    return data;
}

QString hex(const QByteArray& data) {
    return QString::number(sum16(data), 16);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QStringList simOptions(const QStringList& extra = {}, int programMs = 20) {
    return QStringList{QStringLiteral("--program-ms"), QString::number(programMs)} + extra;
}

QList<int> oneTo(int n) {
    QList<int> steps;
    for (int i = 1; i <= n; ++i)
        steps << i;
    return steps;
}

// The script that enters the loader (after `before`), loads `name` to 100 as version X and goes
// on with `after`.
QByteArray loadScript(const QByteArray& name, const QByteArray& before = {},
                      const QByteArray& after = {}) {
    return QByteArray(kEnterLoader) + before + "_LF " + name + "\n_LA 100\n_LV x\n_LD\n" + after;
}

// The simulated unit of a rig; a base of its own, so that it outlives the engine.
struct UnitHolder {
    SimUnit unit;
};

// An engine with a fast clock, the simulated unit it talks to, and the scratch folder where its
// images and scripts lie.
struct Rig : UnitHolder, EngineHarness {
    // `time`: the clock's scale, or kVirtualTime.
    template <typename Time>
    Rig(const QTemporaryDir& folder, Time time) : EngineHarness(time), dir(folder.path()) {}

    const QString dir;

    // The plan of an upload of the scratch file `name`, its checksum taken.
    UploadPlan planFor(const QString& name) {
        UploadPlan plan;
        plan.path = QFile::encodeName(file(name));
        if (!upload.takeChecksum(plan))
            plan.path.clear();
        return plan;
    }
    QString file(const QString& name) const { return QDir(dir).filePath(name); }
    bool write(const QString& name, const QByteArray& bytes) const {
        return writeFile(file(name), bytes);
    }
    // Starts the unit with the options and finds it as start-up does.
    bool connectUnit(const QStringList& options = simOptions()) {
        return unit.start(options) && connect();
    }
    // connectUnit(), and the image `name` with the bytes in the scratch folder.
    bool ready(const QString& name, const QByteArray& image,
               const QStringList& options = simOptions()) {
        return connectUnit(options) && write(name, image);
    }
    // Runs a script from the scratch folder as the script button does; true when it ran to its
    // end.
    bool run(const QByteArray& text) {
        const QString path = file(QStringLiteral("script.sld"));
        if (!writeFile(path, text))
            return false;
        QDir::setCurrent(dir);
        return engine.runScript(path);
    }

    // Upload n of the unit: a true header and the file's exact bytes.
    void verifyUpload(int n, const QByteArray& data, const QString& address = QStringLiteral("100"),
                      const QString& version = QStringLiteral("X")) {
        QTRY_VERIFY_WITH_TIMEOUT(unit.uploads().size() >= n, 5000);
        const SimUpload u = unit.uploads().at(n - 1);
        QVERIFY2(u.ok, "the unit found size or checksum untrue");
        QCOMPARE(u.size, data.size());
        QCOMPARE(u.checksum, hex(data));
        QCOMPARE(u.address, address);
        QCOMPARE(u.version, version);
        QCOMPARE(unit.image(n), data);
    }

    // What every way out of an upload leaves behind.
    void verifyAfterUpload() {
        QVERIFY(upload.done());
        QVERIFY(!progress.visible);
        QCOMPARE(progress.position, 0);
        QVERIFY(view.configMenuVisible);
        QCOMPARE(view.progressHides, view.progressShows);
    }
};

} // namespace

Q_DECLARE_METATYPE(flash::UploadEnd)

class tst_upload : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString file(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        isolatePorts();
        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("adir")));
        QCOMPARE(::mkfifo(QFile::encodeName(file(QStringLiteral("apipe"))).constData(), 0600), 0);
        // Sparse files on both sides of the largest size the header's size field holds.
        for (const auto& [name, size] : {std::pair{QStringLiteral("huge.bin"), 2147483648LL},
                                         std::pair{QStringLiteral("edge.bin"), 2147483647LL}}) {
            QFile f(file(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
        }
    }

    void blockSplitting_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("steps");
        QTest::newRow("empty: one partial block of 0") << 0 << 1 << 1;
        QTest::newRow("1500: one partial block") << 1500 << 1 << 1;
        QTest::newRow("2000: one full block") << 2000 << 1 << 1;
        QTest::newRow("4000: two full blocks") << 4000 << 2 << 2;
        QTest::newRow("4500: two full, one partial") << 4500 << 2 << 3;
    }
    void blockSplitting() {
        QFETCH(int, size);
        QFETCH(int, maximum);
        QFETCH(int, steps);
        Rig r(dir_, 0.1);
        const QByteArray data = testImage(size, static_cast<quint32>(size));
        QVERIFY(r.ready(QStringLiteral("image.bin"), data));

        qint64 atShow = -1;
        qint64 atHide = -1;
        bool doneWhileShown = true;
        r.view.onShown = [&](const ProgressFacts&) {
            atShow = r.sent();
            doneWhileShown = r.upload.done();
        };
        r.view.onHidden = [&] { atHide = r.sent(); };
        QVERIFY(r.run(QByteArray(kEnterLoader) + "_LF image.bin\n_LA 0x8000\n_LV v1\n_LD\n"));

        QCOMPARE(r.view.messages, QStringList());
        QCOMPARE(r.view.lastStatus(), kSuccess);
        QCOMPARE(r.view.progressMaximums, QList<int>{maximum});
        QCOMPARE(r.view.stepPositions, oneTo(steps));
        QVERIFY(r.view.menuHiddenWhileShown);
        QVERIFY(!doneWhileShown);
        QCOMPARE(atHide - atShow, size);
        // The unit gave its prompt at the first carriage return of the recovery.
        QCOMPARE(r.sent() - atHide, 1);
        QCOMPARE(r.reader.lastRunEnd(), ScriptReader::RunEnd::Complete);
        QVERIFY(!r.load.plan().steps.version);
        r.verifyAfterUpload();
        r.verifyUpload(1, data, QStringLiteral("0x8000"), QStringLiteral("V1"));
    }

    void headerLine_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("header");

        const QString img = QStringLiteral("img.bin");
        const QByteArray small = testImage(300, 3);
        const QString smallHex = hex(small);
        auto header = [](const QString& rest) { return rest.toLatin1() + '\r'; };
        QTest::newRow("1234 bytes with sum 0x1a2b")
            << QStringList() << img << bytesWithSum(1234, 0x1a2b) << QDateTime()
            << QByteArray("_LA ADDR\n_LV VERSION\n") << "ADDR"
            << "VERSION" << QByteArray("LF ADDR 1234 1a2b VERSION\r");
        QTest::newRow("checksum without leading zeros")
            << QStringList() << img << QByteArray("\x01\x02\xff", 3) << QDateTime()
            << QByteArray("_LA 0\n_LV 1\n") << "0"
            << "1" << QByteArray("LF 0 3 102 1\r");
        QTest::newRow("sum 65536 is checksum 0")
            << QStringList() << img << QByteArray(257, '\xff') + '\x01' << QDateTime()
            << QByteArray("_LA 0\n_LV 1\n") << "0"
            << "1" << QByteArray("LF 0 258 0 1\r");
        QTest::newRow("_LV date: the file's date")
            << QStringList() << img << small << QDateTime(QDate(2003, 12, 31), QTime(23, 59, 59))
            << QByteArray("_LA 100\n_LV date\n") << "100"
            << "12/31/2003_23:59:58"
            << header(QStringLiteral("LF 100 300 %1 12/31/2003_23:59:58").arg(smallHex));
        QTest::newRow("_LV date and a blank: no date read")
            << QStringList() << img << small << QDateTime(QDate(2010, 10, 10), QTime(10, 0, 0))
            << QByteArray("_LA 100\n_LV DaTe \n") << "100"
            << "DATE " << header(QStringLiteral("LF 100 300 %1 DATE ").arg(smallHex));
        QTest::newRow("_LV mixed text: letters upper-cased")
            << QStringList() << img << small << QDateTime()
            << QByteArray("_LA 100\n_LV rev-b.2_x/y9+z\n") << "100"
            << "REV-B.2_X/Y9+Z"
            << header(QStringLiteral("LF 100 300 %1 REV-B.2_X/Y9+Z").arg(smallHex));
        QTest::newRow("_LC word, blanks before the address skipped")
            << QStringList{QStringLiteral("--word"), QStringLiteral("FLASH")} << img << small
            << QDateTime() << QByteArray("_LC \"FLASH\"\n_LA     0x1000\n_LV x\n") << "0x1000"
            << "X" << header(QStringLiteral("FLASH 0x1000 300 %1 X").arg(smallHex));
        const QString address49(49, QLatin1Char('A'));
        const QString version89(89, QLatin1Char('9'));
        QTest::newRow("49-character address, 89-character version")
            << QStringList() << img << small << QDateTime()
            << QStringLiteral("_LA %1\n_LV %2\n").arg(address49, version89).toLatin1() << address49
            << version89
            << header(QStringLiteral("LF %1 300 %2 %3").arg(address49, smallHex, version89));
        QTest::newRow("path with blanks, kept verbatim")
            << QStringList() << QStringLiteral("my image.bin ") << small << QDateTime()
            << QByteArray("_LA 7\n_LV 7\n") << "7"
            << "7" << header(QStringLiteral("LF 7 300 %1 7").arg(smallHex));
    }
    void headerLine() {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QDateTime, modified);
        QFETCH(QByteArray, lines);
        QFETCH(QString, address);
        QFETCH(QString, version);
        QFETCH(QByteArray, header);
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(name, data, simOptions(options)));
        if (modified.isValid()) {
            QFile f(file(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        // The blanks before the name are skipped; the name is taken as it stands.
        const QByteArray script =
            QByteArray(kEnterLoader) + "_LF  " + QFile::encodeName(name) + "\n" + lines + "_LD\n";
        QStringList sent;
        r.engine.setTrace([&sent](const QString& line) {
            if (line.startsWith(QLatin1String("sent ")))
                sent << line;
        });
        QVERIFY(r.run(script));
        QCOMPARE(r.view.messages, QStringList());
        QVERIFY(sent.contains(QStringLiteral("sent ") + Trace::quoted(header)));
        r.verifyAfterUpload();
        r.verifyUpload(1, data, address, version);
    }

    // An empty command word makes the header line begin with a blank; the unit, which waits for
    // its word, takes it for an unknown command.
    void emptyCommandWord() {
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(QStringLiteral("w.bin"), QByteArray("\x01\x02\xff", 3)));
        QVERIFY(r.run(QByteArray(kEnterLoader) + "_LC \"\"\n_LF w.bin\n_LA 100\n_LV v\n"));
        QCOMPARE(r.interpreter.values().uploadWord, QByteArray());
        const qint64 before = r.sent();
        qint64 atShow = -1;
        r.view.onShown = [&](const ProgressFacts&) { atShow = r.sent(); };
        QStringList sent;
        r.engine.setTrace([&sent](const QString& line) {
            if (line.startsWith(QLatin1String("sent ")))
                sent << line;
        });
        QVERIFY(r.run("_LD\n"));
        const QByteArray header(" 100 3 102 V\r");
        QVERIFY(sent.contains(QStringLiteral("sent ") + Trace::quoted(header)));
        // The prompt check's carriage return, then exactly the header line.
        QCOMPARE(atShow - before, 1 + header.size());
        QCOMPARE(r.view.messages, QStringList());
        QCOMPARE(r.unit.uploads().size(), 0);
        r.verifyAfterUpload();
    }

    void secondLoadIgnored() {
        Rig r(dir_, 0.1);
        const QByteArray data = testImage(2500, 9);
        QVERIFY(r.ready(QStringLiteral("twice.bin"), data));
        qint64 atHide = -1;
        r.view.onHidden = [&] { atHide = r.sent(); };
        QVERIFY(r.run(loadScript("twice.bin", {}, "_LD\n")));
        QCOMPARE(r.view.messages, QStringList());
        QCOMPARE(r.view.progressShows, 1);
        QCOMPARE(r.sent() - atHide, 1); // the recovery's carriage return, nothing after it
        r.verifyUpload(1, data);
        QTest::qWait(300);
        QCOMPARE(r.unit.uploads().size(), 1);
    }

    void pauseCommand_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("delay");
        QTest::newRow("default") << QByteArray("_DY 0\n") << 3600;
        QTest::newRow("_LP 5") << QByteArray("_LP 5\n") << 5000;
        QTest::newRow("_LP 0 keeps the value") << QByteArray("_LP 7\n_LP 0\n") << 7000;
        QTest::newRow("_LP without a number") << QByteArray("_LP 7\n_LP\n_LP x\n") << 7000;
        QTest::newRow("negative ignored") << QByteArray("_LP 7\n_LP -5\n") << 7000;
        QTest::newRow("largest that fits 32 bits") << QByteArray("_LP 2147483\n") << 2147483000;
        QTest::newRow("product overflows: ignored") << QByteArray("_LP 7\n_LP 2147484\n") << 7000;
        QTest::newRow("huge number ignored")
            << QByteArray("_LP 7\n_LP 99999999999999999999999\n") << 7000;
    }
    void pauseCommand() {
        QFETCH(QByteArray, script);
        QFETCH(int, delay);
        Rig r(dir_, kVirtualTime);
        QVERIFY(r.run(script));
        QCOMPARE(r.interpreter.values().postUploadPauseMs, delay);
    }

    // With the port closed nothing is sent and no window is shown; the post-upload pause still
    // runs, and an upload that never reached the unit is a failure, not a silent success.
    void closedPortAtStart() {
        Rig r(dir_, kVirtualTime);
        QVERIFY(r.run("_LP 5\n"));
        QVERIFY(r.write(QStringLiteral("closed.bin"), testImage(4500, 5)));
        const UploadPlan plan = r.planFor(QStringLiteral("closed.bin"));
        QVERIFY(!plan.path.isEmpty());
        QVERIFY(!r.comPort.isOpen());

        const qint64 start = r.clock.elapsedMs();
        const UploadEnd end = r.upload.upload(plan, r.interpreter.afterUpload());
        // The post-upload pause, and no prompt wait on the closed port.
        QCOMPARE(r.clock.elapsedMs() - start, 5000);
        QCOMPARE(r.view.progressShows, 0);
        QCOMPARE(r.sent(), 0);
        QCOMPARE(r.view.messages, QStringList{kNoPromptAfter});
        QVERIFY(end == UploadEnd::PortClosed);
        r.verifyAfterUpload();
    }

    // A file that cannot be opened when the upload starts: its message, nothing sent, no window,
    // no pause and no recovery, and the script may go on.
    void openingFailureAtUploadTime() {
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(QStringLiteral("gone.bin"), testImage(4500, 7)));
        const QString gone = r.file(QStringLiteral("gone.bin"));
        const UploadPlan plan = r.planFor(QStringLiteral("gone.bin"));
        QVERIFY(!plan.path.isEmpty());
        QVERIFY(QFile::remove(gone));

        const qint64 before = r.sent();
        const UploadEnd end = r.upload.upload(plan, {1000000, r.interpreter.values().loaderPrompt});
        QCOMPARE(r.view.messages, QStringList{QStringLiteral("Error opening %1.\r").arg(gone)});
        QCOMPARE(r.sent(), before);
        QCOMPARE(r.view.progressShows, 0);
        QVERIFY(end == UploadEnd::NotOpened);
        r.verifyAfterUpload();
    }

    // A failed or missing step stops the chain: the gated commands after it are ignored and
    // nothing is sent, while the script goes on.
    void chainAfterFailedStep_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("flags"); // the steps done: file, address, version
        const QByteArray rest("_LA 100\n_LV x\n_LD\n");
        QTest::newRow("missing file")
            << "_LF missing.bin\n" + rest << QStringList{kUnableToOpen.arg("missing.bin")} << "000";
        QTest::newRow("directory")
            << "_LF adir\n" + rest << QStringList{kUnableToOpen.arg("adir")} << "000";
        QTest::newRow("fifo") << "_LF apipe\n" + rest << QStringList{kUnableToOpen.arg("apipe")}
                              << "000";
        QTest::newRow("device") << "_LF /dev/zero\n" + rest
                                << QStringList{kUnableToOpen.arg("/dev/zero")} << "000";
        QTest::newRow("2 GiB: too large")
            << "_LF huge.bin\n" + rest
            << QStringList{QStringLiteral(
                   "Error! File huge.bin is too large to upload. Cannot upload file.")}
            << "000";
        QTest::newRow("2 GiB - 1 is taken")
            << QByteArray("_LF edge.bin\n") << QStringList() << "100";
        QTest::newRow("address of 50 characters")
            << "_LF a.bin\n_LA " + QByteArray(50, 'A') + "\n_LV x\n_LD\n"
            << QStringList{QStringLiteral(
                   "Error! Load address longer than 49 characters. Cannot upload file.")}
            << "000";
        QTest::newRow("version of 90 characters")
            << "_LF a.bin\n_LA 100\n_LV " + QByteArray(90, '9') + "\n_LD\n"
            << QStringList{QStringLiteral(
                   "Error! Version text longer than 89 characters. Cannot upload file.")}
            << "000";
        QTest::newRow("_LA without _LF") << rest << QStringList() << "000";
        QTest::newRow("out of order")
            << QByteArray("_LF a.bin\n_LV x\n_LD\n_LA 100\n") << QStringList() << "010";
        QTest::newRow("a failed _LF still names the file")
            << "_LF a.bin\n_LF missing.bin\n" + rest
            << QStringList{kUnableToOpen.arg("missing.bin"),
                           QStringLiteral("Error opening file missing.bin. Unable to get file "
                                          "checksum")}
            << "000";
    }
    void chainAfterFailedStep() {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, messages);
        QFETCH(QString, flags);
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(QStringLiteral("a.bin"), testImage(500, 1)));
        const qint64 before = r.sent();
        QVERIFY(r.run(script));
        QCOMPARE(r.view.messages, messages);
        QCOMPARE(r.view.lastStatus(), kSuccess);
        const UploadSteps steps = r.load.plan().steps;
        const QString state = QString::number(steps.file) + QString::number(steps.address) +
                              QString::number(steps.version);
        QCOMPARE(state, flags);
        QCOMPARE(r.sent(), before);
        QCOMPARE(r.view.progressShows, 0);
        QCOMPARE(r.unit.uploads().size(), 0);
    }

    // The header must describe the bytes that follow: _LD checks the file again before it sends
    // anything, and fails like a missing prompt.
    void fileChangedAfterChecksum_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("path"); // in the message; empty: no fault
        QTest::newRow("same size, other bytes") << "flip" << QByteArray() << "a.bin";
        QTest::newRow("grown") << "grow" << QByteArray() << "a.bin";
        QTest::newRow("shrunk") << "shrink" << QByteArray() << "a.bin";
        QTest::newRow("deleted") << "delete" << QByteArray() << "a.bin";
        QTest::newRow("_LF of another file later in the chain")
            << "none" << QByteArray("_LF b.bin\n") << "b.bin";
        QTest::newRow("rewritten with the same bytes") << "same" << QByteArray() << QString();
    }
    void fileChangedAfterChecksum() {
        QFETCH(QString, change);
        QFETCH(QByteArray, extra);
        QFETCH(QString, path);
        Rig r(dir_, 0.1);
        const QString a = r.file(QStringLiteral("a.bin"));
        const QByteArray data = testImage(4500, 11);
        QVERIFY(r.ready(QStringLiteral("a.bin"), data));
        QVERIFY(r.write(QStringLiteral("b.bin"), testImage(4500, 12)));

        qint64 atChange = -1;
        r.view.onMessage = [&](const QString& text) {
            if (text != QLatin1String("change"))
                return;
            atChange = r.sent();
            if (change == QLatin1String("flip")) {
                QByteArray other = data;
                other[100] = static_cast<char>(other[100] + 1);
                writeFile(a, other);
            } else if (change == QLatin1String("grow")) {
                writeFile(a, data + 'x');
            } else if (change == QLatin1String("shrink")) {
                writeFile(a, data.left(data.size() - 1));
            } else if (change == QLatin1String("delete")) {
                QFile::remove(a);
            } else if (change == QLatin1String("same")) {
                writeFile(a, data);
            }
        };
        const bool completed = r.run(QByteArray(kEnterLoader) + "_LF a.bin\n_LA 100\n_LV x\n" +
                                     "_DM \"change\"\n" + extra + "_LD\n_DM \"after\"\n");
        if (path.isEmpty()) {
            QVERIFY(completed);
            QCOMPARE(r.view.messages, QStringList({"change", "after"}));
            r.verifyUpload(1, data);
            return;
        }
        QVERIFY(!completed);
        QCOMPARE(r.view.messages, QStringList({"change", kChanged.arg(path)}));
        QCOMPARE(r.sent(), atChange);
        QCOMPARE(r.view.progressShows, 0);
        QVERIFY(r.load.plan().steps.version);
        QVERIFY(r.upload.done());
        QTest::qWait(100);
        QCOMPARE(r.unit.uploads().size(), 0);
        if (extra.isEmpty()) {
            // The prepared upload waits: once the file is what it was, a later script's _LD
            // sends it.
            QVERIFY(writeFile(a, data));
            QVERIFY(r.run("_LD\n"));
            QVERIFY(!r.load.plan().steps.version);
            r.verifyUpload(1, data);
        }
    }

    // A file that ends before its announced size while its blocks are read has changed during
    // the upload: it stops as a transmit failure does; the prompt recovery still runs.
    void fileEndsDuringUpload_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("shrinkTo");
        QTest::addColumn<int>("steps");
        QTest::newRow("in block 2") << 6000 << 3000 << 1;
        QTest::newRow("in the partial block") << 4500 << 4200 << 2;
        QTest::newRow("before block 1") << 4000 << 0 << 0;
    }
    void fileEndsDuringUpload() {
        QFETCH(int, size);
        QFETCH(int, shrinkTo);
        QFETCH(int, steps);
        Rig r(dir_, 0.05);
        QVERIFY(r.ready(QStringLiteral("shrinking.bin"), testImage(size, 21)));
        const QString a = r.file(QStringLiteral("shrinking.bin"));
        qint64 atShow = -1;
        qint64 atHide = -1;
        r.view.onShown = [&](const ProgressFacts&) {
            atShow = r.sent();
            QFile(a).resize(shrinkTo);
        };
        r.view.onHidden = [&] { atHide = r.sent(); };
        QVERIFY(!r.run(loadScript("shrinking.bin", {}, "_DM \"after\"\n")));
        QCOMPARE(r.view.messages, QStringList({kChangedDuring.arg("shrinking.bin"),
                                               kCancelled.arg("shrinking.bin"), kNoPromptAfter}));
        QCOMPARE(r.view.stepPositions, oneTo(steps));
        QCOMPARE(atHide - atShow, 2000 * steps);
        QCOMPARE(r.sent() - atHide, 3); // three carriage returns of the recovery
        QCOMPARE(r.reader.lastRunEnd(), ScriptReader::RunEnd::Stopped);
        QCOMPARE(r.view.lastStatus(), kTerminated);
        r.verifyAfterUpload();
        QCOMPARE(r.unit.uploads().size(), 0);
    }

    // A unit that hangs up or stops reading in block 2: no later block goes out, the cancelled
    // message follows, and the prompt recovery runs while the port is open.
    void transmitFailure_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("portOpen");
        QTest::newRow("unit hangs up")
            << QStringList{QStringLiteral("--hangup-after"), QStringLiteral("3000")}
            << QStringList{kPortClosed, kCancelled.arg("big.bin"), kNoPromptAfter} << false;
        QTest::newRow("unit stops reading")
            << QStringList{QStringLiteral("--stall-after"), QStringLiteral("3000")}
            << QStringList{kNeverEmpties, kCancelled.arg("big.bin"), kNoPromptAfter} << true;
    }
    void transmitFailure() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, messages);
        QFETCH(bool, portOpen);
        Rig r(dir_, 0.05);
        // Large enough that the line's own buffering cannot hide the failure.
        constexpr int kBlocks = 100;
        QVERIFY(
            r.ready(QStringLiteral("big.bin"), testImage(kBlocks * 2000, 31), simOptions(options)));
        qint64 atLastStep = -1;
        qint64 atHide = -1;
        r.view.onStepped = [&](const ProgressFacts&) { atLastStep = r.sent(); };
        r.view.onHidden = [&] { atHide = r.sent(); };
        QVERIFY(!r.run(loadScript("big.bin", {}, "_DM \"after\"\n")));
        QCOMPARE(r.view.messages, messages);
        const int steps = static_cast<int>(r.view.stepPositions.size());
        QVERIFY2(steps >= 1 && steps < kBlocks, qPrintable(QString::number(steps)));
        QCOMPARE(r.view.stepPositions, oneTo(steps));
        // At most the failing block was handed over after the last step.
        QVERIFY(atHide - atLastStep <= 2000);
        QCOMPARE(r.comPort.isOpen(), portOpen);
        QCOMPARE(r.sent() - atHide, portOpen ? 3 : 0);
        QCOMPARE(r.reader.lastRunEnd(), ScriptReader::RunEnd::Stopped);
        QCOMPARE(r.view.lastStatus(), kTerminated);
        r.verifyAfterUpload();
        QCOMPARE(r.unit.uploads().size(), 0);
    }

    // Each way an upload ends: how it ended, the messages it showed, and whether the script
    // goes on after it.
    void uploadOutcomes_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("shrink"); // the file shrinks to one block as the window shows
        // Blocks of the file: a failing line needs enough that its own buffering cannot hide it.
        QTest::addColumn<int>("blocks");
        QTest::addColumn<UploadEnd>("end");
        QTest::addColumn<QStringList>("messages");
        const QString name = QStringLiteral("out.bin");
        QTest::newRow("complete") << simOptions() << false << 5 << UploadEnd::Complete
                                  << QStringList{QStringLiteral("after")};
        QTest::newRow("no prompt after the upload")
            << simOptions({QStringLiteral("--no-prompt-after-upload")}) << false << 5
            << UploadEnd::NoPromptAfter << QStringList{kNoPromptAfter};
        QTest::newRow("unit stops reading")
            << simOptions({QStringLiteral("--stall-after"), QStringLiteral("3000")}) << false << 100
            << UploadEnd::TransmitFailure
            << QStringList{kNeverEmpties, kCancelled.arg(name), kNoPromptAfter};
        QTest::newRow("unit hangs up")
            << simOptions({QStringLiteral("--hangup-after"), QStringLiteral("3000")}) << false
            << 100 << UploadEnd::TransmitFailure
            << QStringList{kPortClosed, kCancelled.arg(name), kNoPromptAfter};
        QTest::newRow("file changed during the upload")
            << simOptions() << true << 5 << UploadEnd::FileChanged
            << QStringList{kChangedDuring.arg(name), kCancelled.arg(name), kNoPromptAfter};
    }
    void uploadOutcomes() {
        QFETCH(QStringList, options);
        QFETCH(bool, shrink);
        QFETCH(int, blocks);
        QFETCH(UploadEnd, end);
        QFETCH(QStringList, messages);
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(QStringLiteral("out.bin"), testImage(blocks * 2000, 91), options));
        if (shrink)
            r.view.onShown = [&](const ProgressFacts&) {
                QFile(r.file(QStringLiteral("out.bin"))).resize(2000);
            };
        const bool completed = r.run(loadScript("out.bin", "_LP 1\n", "_DM \"after\"\n"));
        QVERIFY(r.load.lastUploadEnd() == end);
        QCOMPARE(r.view.messages, messages);
        const bool goesOn = end == UploadEnd::Complete;
        QCOMPARE(completed, goesOn);
        QCOMPARE(r.reader.lastRunEnd(),
                 goesOn ? ScriptReader::RunEnd::Complete : ScriptReader::RunEnd::Stopped);
        QCOMPARE(r.view.lastStatus(), goesOn ? kSuccess : kTerminated);
        r.verifyAfterUpload();
    }

    // The window closes between two blocks: no further block goes out, the upload ends as
    // stopped with the cancelled message, and the script ends before its next line.
    void stopBetweenBlocks() {
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(QStringLiteral("stop.bin"), testImage(5 * 2000, 93)));
        qint64 atShow = -1;
        qint64 atHide = -1;
        r.view.onShown = [&](const ProgressFacts&) { atShow = r.sent(); };
        r.view.onStepped = [&](const ProgressFacts& p) {
            if (p.position == 2)
                r.setEnding();
        };
        r.view.onHidden = [&] { atHide = r.sent(); };
        QVERIFY(!r.run(loadScript("stop.bin", "_LP 1\n", "_DM \"after\"\n")));
        QVERIFY(r.load.lastUploadEnd() == UploadEnd::Stopped);
        QCOMPARE(r.view.stepPositions, oneTo(2));
        QCOMPARE(atHide - atShow, 2 * 2000);
        QCOMPARE(r.view.messages, QStringList{kCancelled.arg("stop.bin")});
        QCOMPARE(r.reader.lastRunEnd(), ScriptReader::RunEnd::Stopped);
        QCOMPARE(r.view.lastStatus(), kTerminated);
        r.verifyAfterUpload();
        QCOMPARE(r.unit.uploads().size(), 0);
    }

    // Right after block 2 the line goes dead, or the port closes (as when the device is found
    // gone); the far end holds exactly the first two blocks. A block handed to sendBlock on a
    // dead line fails (the bar does not advance for it: it counts the blocks sent) and none
    // follows; the closed port is then the recovery's failure as well.
    void lineGoesDead_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("closePort"); // else the far end hangs up
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("fails");
        QTest::newRow("dead line: full block 3 fails") << 5 * 2000 + 300 << false << 2 << true;
        QTest::newRow("dead line: partial block fails") << 2 * 2000 + 500 << false << 2 << true;
        QTest::newRow("closed port: partial block reports it")
            << 2 * 2000 + 500 << true << 2 << true;
    }
    void lineGoesDead() {
        QFETCH(int, size);
        QFETCH(bool, closePort);
        QFETCH(int, steps);
        QFETCH(bool, fails);
        TestLine line;
        QVERIFY(line.open(1));
        line.setReading(true);
        Rig r(dir_, 0.05);
        QVERIFY(r.openPort());
        const QString a = r.file(QStringLiteral("dead.bin"));
        const QByteArray data = testImage(size, 41);
        QVERIFY(r.write(QStringLiteral("dead.bin"), data));
        const UploadPlan plan = r.planFor(QFileInfo(a).fileName());
        QVERIFY(!plan.path.isEmpty());
        r.view.onStepped = [&](const ProgressFacts& p) {
            if (p.position == 2) {
                QTest::qWait(50);
                line.readNow();
                if (closePort)
                    r.comPort.close();
                else
                    line.hangUp();
            }
        };
        const UploadEnd end = r.upload.upload(plan, r.interpreter.afterUpload());
        QCOMPARE(line.received(), data.left(4000));
        QCOMPARE(r.view.stepPositions, oneTo(steps));
        QCOMPARE(r.view.messages,
                 fails ? QStringList({kPortClosed, kCancelled.arg(a), kNoPromptAfter})
                       : QStringList());
        QVERIFY(end == (fails ? UploadEnd::TransmitFailure : UploadEnd::Complete));
        QVERIFY(!r.comPort.isOpen());
        r.verifyAfterUpload();
    }

    // The line goes away after the last data byte, before the unit's prompt: the recovery is
    // not skipped, and the closed port is its failure.
    void lineGoneBeforePrompt_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("closeAtHide"); // the port closes as the window goes
        QTest::newRow("unit hangs up before its prompt")
            << simOptions({QStringLiteral("--hangup-before-prompt")}) << false;
        QTest::newRow("port closed after the last block") << simOptions({}, 2000) << true;
    }
    void lineGoneBeforePrompt() {
        QFETCH(QStringList, options);
        QFETCH(bool, closeAtHide);
        Rig r(dir_, 0.1);
        const QByteArray data = testImage(4500, 81);
        QVERIFY(r.ready(QStringLiteral("gone.bin"), data, options));
        r.view.onHidden = [&] {
            if (closeAtHide)
                r.comPort.close();
        };
        QVERIFY(!r.run(loadScript("gone.bin", "_LP 1\n", "_DM \"after\"\n")));
        QCOMPARE(r.view.messages, QStringList{kNoPromptAfter});
        QVERIFY(!r.comPort.isOpen());
        QCOMPARE(r.reader.lastRunEnd(), ScriptReader::RunEnd::Stopped);
        QCOMPARE(r.view.lastStatus(), kTerminated);
        r.verifyAfterUpload();
        r.verifyUpload(1, data);
    }

    // A unit that resets to its monitor during or after the data prints a banner holding the
    // loader prompt character ("ready -> type HELP") and then its monitor prompt: that is not
    // the loader's return. The banner comes during the first wait of the recovery.
    void resetToMonitor_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("uploads"); // complete uploads the unit reports
        QTest::newRow("reset after the data")
            << simOptions({QStringLiteral("--reset-after"), QStringLiteral("4500")}, 500) << 1;
        QTest::newRow("reset mid-upload")
            << simOptions({QStringLiteral("--reset-after"), QStringLiteral("4000")}, 500) << 0;
    }
    void resetToMonitor() {
        QFETCH(QStringList, options);
        QFETCH(int, uploads);
        Rig r(dir_, 0.1);
        QVERIFY(r.ready(QStringLiteral("reset.bin"), testImage(4500, 83), options));
        QVERIFY(!r.run(QByteArray(kEnterLoader) +
                       "_LF reset.bin\n_LA 100\n_LV x\n_LD\n_DM \"after\"\n"));
        QCOMPARE(r.view.messages, QStringList{kNoPromptAfter});
        QCOMPARE(r.reader.lastRunEnd(), ScriptReader::RunEnd::Stopped);
        QCOMPARE(r.view.lastStatus(), kTerminated);
        r.verifyAfterUpload();
        QVERIFY(r.unit.output().contains(QLatin1String("reset after")));
        QCOMPARE(r.unit.uploads().size(), uploads);
    }

    // The file is opened once, by _LD: its facts are checked on the open file and the header and
    // the blocks come from it. Replaced by a rename (or deleted) after the check, the open file
    // still holds the checked bytes and they go out; rewritten in place, the bytes read no longer
    // match the header and the upload stops before the block that would complete the image.
    void fileChangedDuringUpload_data() {
        QTest::addColumn<QString>("moment"); // "header": as the header line goes out
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("fails");
        QTest::newRow("rewritten in place as the header goes out") << "header"
                                                                   << "rewrite" << true;
        QTest::newRow("replaced by rename as the header goes out") << "header"
                                                                   << "rename" << false;
        QTest::newRow("deleted as the header goes out") << "header"
                                                        << "delete" << false;
        QTest::newRow("rewritten in place after block 1") << "block"
                                                          << "rewrite" << true;
        QTest::newRow("replaced by rename after block 1") << "block"
                                                          << "rename" << false;
        QTest::newRow("grown after block 1") << "block"
                                             << "grow" << false;
    }
    void fileChangedDuringUpload() {
        QFETCH(QString, moment);
        QFETCH(QString, change);
        QFETCH(bool, fails);
        Rig r(dir_, 0.1);
        const QString a = r.file(QStringLiteral("moving.bin"));
        const QByteArray data = testImage(4500, 91);
        const QByteArray other = testImage(4500, 92);
        QVERIFY(sum16(data) != sum16(other));
        QVERIFY(r.ready(QStringLiteral("moving.bin"), data));

        bool done = false;
        auto changeFile = [&] {
            if (done)
                return;
            done = true;
            if (change == QLatin1String("rewrite")) {
                QFile f(a);
                QVERIFY(f.open(QIODevice::ReadWrite)); // the same file, no truncation
                QCOMPARE(f.write(other), other.size());
            } else if (change == QLatin1String("rename")) {
                const QString fresh = file(QStringLiteral("fresh.bin"));
                QVERIFY(writeFile(fresh, other));
                QVERIFY(::rename(QFile::encodeName(fresh).constData(),
                                 QFile::encodeName(a).constData()) == 0);
            } else if (change == QLatin1String("delete")) {
                QVERIFY(QFile::remove(a));
            } else if (change == QLatin1String("grow")) {
                QFile f(a);
                QVERIFY(f.open(QIODevice::Append));
                f.write("more");
            }
        };
        // The header line goes out in one write, right after the prompt check; the file
        // changes as soon as it has gone.
        r.engine.setTrace([&](const QString& line) {
            if (moment == QLatin1String("header") &&
                line.startsWith(QLatin1String("sent \"LF 100 4500 ")))
                changeFile();
        });
        r.view.onStepped = [&](const ProgressFacts& p) {
            if (moment == QLatin1String("block") && p.position == 1)
                changeFile();
        };
        qint64 atShow = -1;
        qint64 atHide = -1;
        r.view.onShown = [&](const ProgressFacts&) { atShow = r.sent(); };
        r.view.onHidden = [&] { atHide = r.sent(); };
        const bool completed = r.run(loadScript("moving.bin"));
        QVERIFY(done);
        r.verifyAfterUpload();
        if (!fails) {
            QVERIFY(completed);
            QCOMPARE(r.view.messages, QStringList());
            r.verifyUpload(1, data);
            return;
        }
        QVERIFY(!completed);
        QCOMPARE(r.view.messages, QStringList({kChangedDuring.arg("moving.bin"),
                                               kCancelled.arg("moving.bin"), kNoPromptAfter}));
        // The two full blocks went out, the partial block that would complete the image did not.
        QCOMPARE(atHide - atShow, 4000);
        QCOMPARE(r.view.lastStatus(), kTerminated);
        QTest::qWait(50);
        QCOMPARE(r.unit.uploads().size(), 0);
    }

    // Pending events are handled between blocks once a little time has passed since they last
    // were: a block that took its time lets a call posted meanwhile run before the next block
    // goes out, so the window answers during the upload and not only at its end.
    void eventsBetweenBlocks() {
        TestLine line;
        QVERIFY(line.open(1));
        line.setReading(true);
        Rig r(dir_, 0.1);
        r.comPort.setComNumber(1);
        QVERIFY(r.comPort.open());
        const QString a = r.file(QStringLiteral("events.bin"));
        const QByteArray data = testImage(5 * 2000, 43);
        QVERIFY(writeFile(a, data));
        const UploadPlan plan = r.planFor(QFileInfo(a).fileName());
        QVERIFY(!plan.path.isEmpty());
        int position = 0;
        int ranAt = -1;
        r.view.onStepped = [&](const ProgressFacts& p) {
            position = p.position;
            if (p.position != 1)
                return;
            QMetaObject::invokeMethod(
                &r.engine, [&] { ranAt = position; }, Qt::QueuedConnection);
            QThread::msleep(static_cast<unsigned long>(r.clock.scaled(50)));
        };
        r.upload.upload(plan, r.interpreter.afterUpload());
        QCOMPARE(ranAt, 1);
        QCOMPARE(r.view.stepPositions, oneTo(5));
        QCOMPARE(line.received().left(data.size()), data);
    }

    // Keys typed during an upload, from its header line to the end of its prompt recovery, do
    // not go to the unit: the terminal pane asks the same gate before it sends a key.
    void typedKeysDuringUpload() {
        Rig r(dir_, 0.1);
        const QByteArray data = testImage(6500, 95);
        QVERIFY(r.ready(QStringLiteral("keys.bin"), data, simOptions({}, 300)));
        int refused = 0;
        int refusedAfterHide = 0;
        bool hidden = false;
        auto type = [&] {
            if (r.link.typedKeyAllowed()) {
                r.comPort.writeChar('x');
                return;
            }
            ++refused;
            if (hidden)
                ++refusedAfterHide;
        };
        // A key right after the header line went out.
        r.engine.setTrace([&](const QString& line) {
            if (line.startsWith(QLatin1String("sent \"LF ")) && r.view.progressShows == 0 &&
                refused == 0)
                type();
        });
        QTimer typist;
        typist.setInterval(10);
        QObject::connect(&typist, &QTimer::timeout, &r.engine, type);
        r.view.onShown = [&](const ProgressFacts&) { type(); };
        r.view.onStepped = [&](const ProgressFacts&) { type(); };
        r.view.onHidden = [&] {
            type();
            hidden = true;
            typist.start(); // on into the prompt recovery
        };
        QVERIFY(r.run(loadScript("keys.bin", "_LP 1\n")));
        typist.stop();
        QCOMPARE(r.view.messages, QStringList());
        // The header, the window, its four steps, its hiding, and the recovery at least once.
        QVERIFY2(refused >= 7 && refusedAfterHide >= 2, qPrintable(QString::number(refused)));
        QVERIFY(r.link.typedKeyAllowed());
        r.verifyUpload(1, data);
    }

    void promptRecovery_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("returns");
        QTest::addColumn<bool>("fails");
        // With the clock at 0.2 and a 1 s post-upload pause, the three waits cover about
        // 0.2-0.93 s, 1.03-1.75 s and 1.75-3.62 s of real time after the last block.
        QTest::newRow("first try") << simOptions({}, 20) << 1 << false;
        QTest::newRow("third try") << simOptions({}, 2600) << 3 << false;
        QTest::newRow("never") << simOptions({QStringLiteral("--no-prompt-after-upload")}) << 3
                               << true;
    }
    void promptRecovery() {
        QFETCH(QStringList, options);
        QFETCH(int, returns);
        QFETCH(bool, fails);
        Rig r(dir_, 0.2);
        const PromptWaits waits(r.engine);
        const QByteArray data = testImage(4500, 51);
        QVERIFY(r.ready(QStringLiteral("rec.bin"), data, options));
        qint64 atHide = -1;
        r.view.onHidden = [&] { atHide = r.sent(); };
        const bool completed = r.run(loadScript("rec.bin", "_LP 1\n"));
        QCOMPARE(r.sent() - atHide, returns);
        QCOMPARE(completed, !fails);
        QCOMPARE(r.view.messages, fails ? QStringList{kNoPromptAfter} : QStringList());
        QCOMPARE(r.reader.lastRunEnd(),
                 fails ? ScriptReader::RunEnd::Stopped : ScriptReader::RunEnd::Complete);
        QCOMPARE(waits.last(), Trace::character('>'));
        r.verifyAfterUpload();
        r.verifyUpload(1, data);
    }

    // A unit without a prompt before the upload: two carriage returns, the message, nothing
    // else sent; the prepared upload stays ready.
    void noPromptBeforeUpload() {
        Rig r(dir_, 0.05);
        QVERIFY(r.unit.start({QStringLiteral("--silent")}));
        QVERIFY(r.openPort());
        QVERIFY(r.write(QStringLiteral("np.bin"), testImage(100, 61)));
        const qint64 before = r.sent();
        QVERIFY(!r.run("_LF np.bin\n_LA 100\n_LV x\n_LD\n_DM \"after\"\n"));
        QCOMPARE(r.view.messages,
                 QStringList{QStringLiteral(
                     "Error! Unable to receive prompt before upload.... Exiting script.")});
        QCOMPARE(r.sent() - before, 2);
        QVERIFY(r.load.plan().steps.version);
        QCOMPARE(r.view.progressShows, 0);
    }

    void severalUploads() {
        Rig r(dir_, 0.1);
        const QByteArray one = testImage(2001, 71);
        const QByteArray two;
        const QByteArray three = testImage(6000, 73);
        QVERIFY(r.ready(QStringLiteral("one.bin"), one));
        QVERIFY(r.write(QStringLiteral("two.bin"), two));
        QVERIFY(r.write(QStringLiteral("three.bin"), three));
        {
            QFile f(r.file(QStringLiteral("two.bin")));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(2003, 3, 5), QTime(9, 7, 4)),
                                  QFileDevice::FileModificationTime));
        }
        QVERIFY(r.run(QByteArray(kEnterLoader) + "_LP 1\n"
                                                 "_LF one.bin\n_LA 0x1000\n_LV a1\n_LD\n"
                                                 "_LF two.bin\n_LA 0x2000\n_LV DATE\n_LD\n"
                                                 "_LF three.bin\n_LA 0x3000\n_LV c3\n_LD\n"));
        QCOMPARE(r.view.messages, QStringList());
        QCOMPARE(r.view.progressMaximums, QList<int>({1, 1, 3}));
        QCOMPARE(r.view.stepPositions, QList<int>({1, 2, 1, 1, 2, 3}));
        r.verifyAfterUpload();
        r.verifyUpload(1, one, QStringLiteral("0x1000"), QStringLiteral("A1"));
        r.verifyUpload(2, two, QStringLiteral("0x2000"), QStringLiteral("3/5/2003_9:07:04"));
        r.verifyUpload(3, three, QStringLiteral("0x3000"), QStringLiteral("C3"));
    }
};

QTEST_GUILESS_MAIN(tst_upload)
#include "tst_upload.moc"
