// Faults of the unit end to end through the console runner against the simulated unit: the
// expected messages, a status other than 0, and never a false "SUCCESS".

#include "EngineFixture.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstdio>

using namespace flash;
using namespace flash::test;

namespace {

// Rows that succeed look for this text anywhere in the output; failing runs must not have it as
// their last status.
const QString kSuccess = QStringLiteral("SUCCESS. Reading script file complete");

// Puts the script next to image.bin, which the scripts name without a path, and hands back exit
// code and output for the caller to judge.
CliRun runScript(const QString& dir, const QByteArray& script, const QString& scale) {
    QFile f(dir + QStringLiteral("/fault.sld"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script);
    // Closing flushes the buffered script to disk before the runner, a separate process, opens it.
    f.close();
    QProcessEnvironment env = portEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), scale);
    return runCli({f.fileName()}, dir, env, 120000);
}

} // namespace

// Each test pairs a simulated unit with a real runner process. unitFaults breaks the unit or the
// line and lets the runner finish before checking; fileChangedDuringUpload has to act while the
// runner is still working.
class tst_faults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void unitFaults_data();
    void unitFaults();
    void fileChangedDuringUpload_data();
    void fileChangedDuringUpload();
};

// Values in a row follow the column order, and QFETCH in unitFaults finds them by these names and
// types, so both functions change together. A row with status 0 and _LD in its script also gets
// its received image compared.
void tst_faults::unitFaults_data() {
    QTest::addColumn<QStringList>("unitOptions");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("expected");

    // The closing _DM is a marker: "Message: after" in the output would show that the script went
    // on past a failed upload.
    const QByteArray upload =
        "_TC \"^M\"\n_LF image.bin\n_LA 0x8000\n_LV 1.0\n_LD\n_DM \"after\"\n";
    // Only the start of the message, enough because unitFaults searches with contains.
    const QString cancelled = QStringLiteral("Upload cancelled/incomplete!!! Upload for ");
    const QString noPrompt = QStringLiteral(
        "Error! Unable to receive prompt after upload. Upload unsuccessful. Exiting script.");

    // Status 3 is for a port where nothing answers; scripts that fail once a unit was found end
    // with 1.
    QTest::newRow("silent unit: not found")
        << QStringList{QStringLiteral("--silent")} << upload << QStringLiteral("0.1") << 3
        << QStringList{QStringLiteral("no unit answered")};
    QTest::newRow("unit without loader mode")
        << QStringList{QStringLiteral("--no-loader")} << upload << QStringLiteral("0.1") << 1
        << QStringList{QStringLiteral("Error! Unit not in Loader Mode! Exiting script")};
    // 3000 bytes lie well inside the 40000-byte image, so the unit stops with most of the data
    // outstanding. All three messages must appear.
    QTest::newRow("unit stops reading mid-upload")
        << QStringList{QStringLiteral("--stall-after"), QStringLiteral("3000")} << upload
        << QStringLiteral("0.1") << 1
        << QStringList{QStringLiteral("Error! Output Buffer never empties. Check RS232 "
                                      "connection. Cancel upload."),
                       cancelled, noPrompt};
    QTest::newRow("unit hangs up mid-upload")
        << QStringList{QStringLiteral("--hangup-after"), QStringLiteral("3000")} << upload
        << QStringLiteral("0.1") << 1
        << QStringList{QStringLiteral("Error! COM port is closed. Check RS232 connection. Cancel "
                                      "upload."),
                       cancelled};
    QTest::newRow("no prompt after the upload")
        << QStringList{QStringLiteral("--no-prompt-after-upload")} << upload
        << QStringLiteral("0.1") << 1 << QStringList{noPrompt};
    // The unit goes away between commands: the next command meets a closed port.
    const QString closed =
        QStringLiteral("Error! COM port is closed. Check RS232 connection. Exiting script.");
    // The two commands are _TC and the first _QC, so the first query still gets its reply. The _DY
    // in the scripts leaves time for the line to drop before the next command.
    const QStringList afterQuery{QStringLiteral("--hangup-after-commands"), QStringLiteral("2"),
                                 QStringLiteral("--reply"), QStringLiteral("VER=VERSION 1.0")};
    // The first reply contains "1.0". If the failed second query left that old reply in use, _CS
    // would match and print "matched", which unitFaults forbids.
    QTest::newRow("line lost between commands: _QC")
        << afterQuery
        << QByteArray(
               "_TC \"^M\"\n_QC \"VER\"\n_DY 500\n_QC \"VER\"\n_CS \"1.0\" _DM \"matched\"\n")
        << QStringLiteral("0.1") << 1 << QStringList{closed};
    QTest::newRow("line lost between commands: _SC")
        << afterQuery
        << QByteArray("_TC \"^M\"\n_QC \"VER\"\n_DY 500\n_SC \"RUN\"\n_DM \"after\"\n")
        << QStringLiteral("0.1") << 1 << QStringList{closed};
    QTest::newRow("query answered by closing the line")
        << QStringList{QStringLiteral("--hangup-on"), QStringLiteral("VER")}
        << QByteArray("_TC \"^M\"\n_QC \"VER\"\n_CS \"\" _DM \"matched\"\n")
        << QStringLiteral("0.1") << 1 << QStringList{closed};
    QTest::newRow("loader command answered by closing the line")
        << QStringList{QStringLiteral("--hangup-on"), QStringLiteral("LOADR")} << upload
        << QStringLiteral("0.1") << 1
        << QStringList{
               QStringLiteral("Error! Unable to get response from unit(_TC)! Exiting script")};
    // All data has gone out here, so the missing prompt alone has to turn the run into a failure.
    QTest::newRow("line lost after the last data byte")
        << QStringList{QStringLiteral("--hangup-before-prompt")} << upload << QStringLiteral("0.1")
        << 1 << QStringList{noPrompt};
    // The unit's monitor banner holds the loader prompt character: it is no return to the
    // loader. It comes during the first wait of the recovery.
    QTest::newRow("reset to the monitor after the data")
        << QStringList{QStringLiteral("--reset-after"), QStringLiteral("40000"),
                       QStringLiteral("--program-ms"), QStringLiteral("500")}
        << upload << QStringLiteral("0.1") << 1 << QStringList{noPrompt};
    // 39000 is 1000 bytes short of the image, while the 40000 in the row before is its exact size.
    QTest::newRow("reset to the monitor mid-upload")
        << QStringList{QStringLiteral("--reset-after"), QStringLiteral("39000"),
                       QStringLiteral("--program-ms"), QStringLiteral("500")}
        << upload << QStringLiteral("0.1") << 1 << QStringList{noPrompt};
    QTest::newRow("10 MB flood answering a query")
        << QStringList{QStringLiteral("--flood"), QStringLiteral("10000000"),
                       QStringLiteral("--reply"), QStringLiteral("VER=VERSION 9.9 FINAL")}
        << QByteArray("_TC \"^M\"\n_QC \"VER\"\n_CS \"VERSION 9.9 FINAL\" _FI\n_DM \"no match\"\n")
        << QStringLiteral("1") << 0 << QStringList{kSuccess};
    // The echo of "_TC" text holding '>' counts as the loader prompt, though the unit stays in
    // its monitor: the upload then finds no loader prompt and refuses to start.
    QTest::newRow("prompt character inside the echo")
        << QStringList() << QByteArray("_TC \">^M\"\n_LF image.bin\n_LA 1\n_LV v\n_LD\n")
        << QStringLiteral("0.2") << 1
        << QStringList{
               QStringLiteral("Error! Unable to receive prompt before upload.... Exiting script.")};
    // Cutting the reply at its first '#' would leave "VERSION", and _CS "VERSION#2" would not
    // match. This is the one row where unitFaults also compares the image the unit received.
    QTest::newRow("prompt characters inside the reply and the data")
        << QStringList{QStringLiteral("--reply"), QStringLiteral("VER=VERSION#2>BUILD 7")}
        << QByteArray("_TC \"^M\"\n_QC \"VER\"\n_CS \"VERSION#2\" _LF image.bin\n_LA 1\n"
                      "_LV v\n_LD\n_FI\n")
        << QStringLiteral("0.2") << 0 << QStringList{kSuccess};
}

// Runs one row: writes the image, starts the unit, runs the script to its end, then checks exit
// status, messages and, for a successful upload, the bytes received.
void tst_faults::unitFaults() {
    QFETCH(QStringList, unitOptions);
    QFETCH(QByteArray, script);
    QFETCH(QString, scale);
    QFETCH(int, status);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    // An image full of the unit's prompt characters and line ends.
    QByteArray image;
    // Each pass adds two bytes, a special character and a counter that wraps at 256: i = 0 gives
    // '#' 0x00, i = 1 gives '>' 0x01, i = 256 gives '>' 0x00. The total is 40000 bytes, which the
    // byte counts in the rows rely on.
    for (int i = 0; i < 20000; ++i)
        image.append("#>\r\n\x1a"[i % 5]).append(static_cast<char>(i));
    QFile f(dir.filePath(QStringLiteral("image.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();

    SimUnit unit;
    // The row's options come after the default, so a row with its own --program-ms has 500 later
    // in the list than this 50.
    QVERIFY(unit.start(QStringList{QStringLiteral("--program-ms"), QStringLiteral("50")} +
                       unitOptions));
    const CliRun r = runScript(dir.path(), script, scale);
    // Both streams are joined, so a row need not say which one carries its message.
    const QString all = QString::fromLocal8Bit(r.out + r.err);
    QVERIFY2(r.exitCode == status, qPrintable(all.right(1500)));
    for (const QString& text : expected)
        QVERIFY2(all.contains(text), qPrintable(all.right(3000)));
    if (status != 0) {
        QVERIFY2(r.lastStatus() != kSuccess, r.out.right(2000).constData());
        // Nothing after the failing line ran, no branch was taken.
        QVERIFY2(!r.out.contains("Message: after") && !r.out.contains("Message: matched"),
                 r.out.right(2000).constData());
    }
    // A failing row may have sent part of an image or none, so only successful uploads are
    // compared.
    if (script.contains("_LD") && status == 0) {
        // The unit's report is read from its pipe while events are processed.
        QTRY_COMPARE(unit.uploads().size(), 1);
        QVERIFY(unit.uploads().first().ok);
        QCOMPARE(unit.image(1), image);
    }
}

// The image changes while the runner uploads it, once the unit has the header: rewritten in
// place, the bytes no longer match the header and the upload fails; replaced by a rename, the
// runner still sends the file it checked, and the unit gets exactly those bytes.
void tst_faults::fileChangedDuringUpload_data() {
    QTest::addColumn<bool>("rename");
    QTest::addColumn<int>("status");
    QTest::newRow("rewritten in place") << false << 1;
    QTest::newRow("replaced by a rename") << true << 0;
}

void tst_faults::fileChangedDuringUpload() {
    QFETCH(bool, rename);
    QFETCH(int, status);
    QTemporaryDir dir;
    QByteArray image(8000, '\0');
    QByteArray other(8000, '\0');
    // The two images differ at every offset but have the same length, so size cannot give the
    // change away. Their byte sums differ by 64: 8000 steps of +1, less 31 wraps from 255 to 0 at
    // 256 each.
    for (int i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7);
        other[i] = static_cast<char>(i * 7 + 1);
    }
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    // In the same folder as image.bin, because rename() cannot move a file across file systems.
    const QString fresh = dir.filePath(QStringLiteral("fresh.bin"));
    // Each QFile closes at the end of its pass, so both files are complete on disk before the
    // runner starts.
    for (const auto& [name, bytes] : {std::pair{path, image}, std::pair{fresh, other}}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QFile script(dir.filePath(QStringLiteral("fault.sld")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("_TC \"LOADR^M\"\n_LF image.bin\n_LA 0x8000\n_LV 1.0\n_LD\n_DM \"after\"\n");
    script.close();

    SimUnit unit;
    QVERIFY(unit.start({QStringLiteral("--program-ms"), QStringLiteral("50")}));
    // At real speed: the header is followed by half a second before the blocks.
    QProcess cli;
    // FLASHLOADER_CLOCK_SCALE is not added here, unlike in runScript; a shortened pause would
    // leave less time to change the file.
    cli.setProcessEnvironment(portEnvironment());
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {script.fileName()});
    QVERIFY(cli.waitForStarted());
    // Changing the file before this point could let the runner build its header from the new
    // bytes, and nothing would mismatch. qWaitFor processes events meanwhile, so the unit's output
    // keeps arriving.
    QVERIFY(QTest::qWaitFor(
        [&] { return unit.output().contains(QLatin1String("receiving upload 1")); }, 30000));
    if (rename) {
        // The :: is needed because the local bool rename hides the function. QFile::rename would
        // not do, as it refuses to replace an existing file.
        QCOMPARE(
            ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    } else {
        QFile f(path);
        // ReadWrite keeps the existing contents until they are overwritten; WriteOnly alone would
        // truncate the file first and test a shrunken file instead.
        QVERIFY(f.open(QIODevice::ReadWrite)); // the same file, rewritten
        // The bytes may still sit in the buffer of f; leaving this block closes it and writes them
        // out.
        QCOMPARE(f.write(other), other.size());
    }
    QVERIFY(cli.waitForFinished(60000));
    CliRun r;
    r.exitCode = cli.exitCode();
    r.out = cli.readAllStandardOutput();
    QCOMPARE(r.exitCode, status);
    if (rename) {
        QCOMPARE(r.lastStatus(), kSuccess);
        QTRY_COMPARE(unit.uploads().size(), 1);
        QVERIFY(unit.uploads().first().ok);
        // Compared with the old image, not with the bytes now found under that name.
        QCOMPARE(unit.image(1), image);
        return;
    }
    QVERIFY2(r.out.contains("Message: Error! File image.bin changed during upload. Upload "
                            "unsuccessful. Exiting script."),
             r.out.constData());
    QVERIFY(r.lastStatus() != kSuccess);
    QVERIFY(!r.out.contains("Message: after"));
    // The unit announced upload 1 earlier, yet an upload that broke off must not be listed.
    QCOMPARE(unit.uploads().size(), 0);
}

// Needs no display, but still provides the application object and event loop that QProcess and the
// waits use.
QTEST_GUILESS_MAIN(tst_faults)
#include "tst_faults.moc"
