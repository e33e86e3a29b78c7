// The station's texts and usage: its tally and verdicts, how a record carries the unit's number
// and a reply's bytes, and the command lines it refuses (the real program, before any port).

#include "EngineFixture.h"

#include "cli/RunLog.h"
#include "units/StationCount.h"
#include "units/UnitDisplay.h"

#include <QTest>

using namespace flash::test;

// Checks the station's wording through direct calls to its text functions, and its refusals to
// start by running the command-line program. Qt Test pairs each test with the function of the same
// name ending in _data: that one fills a table, and the test then runs once per row. Columns are
// fetched by name and type, so renaming or retyping one means changing both functions. The text
// tests compare whole strings and share no state; the tests that run the program make a fresh
// temporary directory for each row and judge its exit code and error output.
class tst_stationtext : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot once, before the first test and its rows, so the program runs
    // further down come after it.
    void initTestCase() { isolatePorts(); }
    void tallyText_data();
    void tallyText();
    void verdicts_data();
    void verdicts();
    void replyText_data();
    void replyText();
    void unitNumberInRecords_data();
    void unitNumberInRecords();
    void usageErrors_data();
    void usageErrors();
    void liveLines_data();
    void liveLines();
    void settingsErrorsStopTheStart_data();
    void settingsErrorsStopTheStart();
};

// The noun follows the total: one unit is singular, while none and several are plural.
void tst_stationtext::tallyText_data() {
    QTest::addColumn<QList<bool>>("verdicts");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<bool>{} << "0 units: 0 ok, 0 failed";
    QTest::newRow("one") << QList<bool>{true} << "1 unit: 1 ok, 0 failed";
    QTest::newRow("mixed") << QList<bool>{true, false, true} << "3 units: 2 ok, 1 failed";
}

// Each verdict is added in turn to a count that starts empty. For true, false, true the total is
// 3, with 2 ok and 1 failed, so the two parts add up to the total.
void tst_stationtext::tallyText() {
    QFETCH(QList<bool>, verdicts);
    QFETCH(QString, text);
    flash::units::StationCount count;
    for (const bool ok : verdicts)
        count.add(ok);
    QCOMPARE(count.text(), text);
}

// A result other than ok reads as failed, with the result in brackets unless it is the word failed
// itself. The error follows after a colon, and an empty error drops the colon too.
void tst_stationtext::verdicts_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("ok") << "ok"
                        << ""
                        << "ok";
    QTest::newRow("failed") << "failed"
                            << "Error! X"
                            << "failed: Error! X";
    QTest::newRow("interrupted") << "interrupted"
                                 << "Interrupted."
                                 << "failed (interrupted): Interrupted.";
    QTest::newRow("no error") << "crashed"
                              << ""
                              << "failed (crashed)";
}

void tst_stationtext::verdicts() {
    QFETCH(QString, result);
    QFETCH(QString, error);
    QFETCH(QString, verdict);
    QCOMPARE(flash::units::verdictText(result, error), verdict);
}

void tst_stationtext::replyText_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("\r\nSN0001\r\n#") << "\r\nSN0001\r\n#";
    // The literal is split before the f because a hex escape takes in every hex digit that
    // follows, and f is one.
    QTest::newRow("UTF-8") << QByteArray("Pr\xc3\xbc"
                                         "f")
                           << QString::fromUtf8("Pr\xc3\xbc"
                                                "f");
    // Neither byte forms valid UTF-8: 0xff never occurs in it, and 0xc3 lacks its second byte.
    // Each is expected as four visible characters, a backslash, an x and two hex digits, so the
    // reply's bytes can still be read from the text.
    QTest::newRow("not UTF-8") << QByteArray("A\xff\xc3") << "A\\xff\\xc3";
    // The length is passed on both sides because a plain C string would end at the NUL and the row
    // would compare only the letter a.
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QString::fromLatin1("a\0b", 3);
}

void tst_stationtext::replyText() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    QCOMPARE(flash::cli::RunLog::bytesText(reply), text);
}

// The number goes directly after the event's value, before any further fields, and the rest of the
// record must stay byte for byte the same.
void tst_stationtext::unitNumberInRecords_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("numbered");
    QTest::newRow("fields")
        << QByteArray(R"({"time":"t","port":"/dev/x","event":"start","script":"s"})")
        << QByteArray(R"({"time":"t","port":"/dev/x","event":"start","unit":7,"script":"s"})");
    QTest::newRow("no fields") << QByteArray(R"({"time":"t","port":"p","event":"x"})")
                               << QByteArray(R"({"time":"t","port":"p","event":"x","unit":7})");
    // This port's value contains the event key's own text with escaped quotes. The number must
    // follow the real event, not land inside the port.
    QTest::newRow("port with event text")
        << QByteArray(R"({"time":"t","port":",\"event\":\"","event":"x"})")
        << QByteArray(R"({"time":"t","port":",\"event\":\"","event":"x","unit":7})");
    // Text without the record's shape comes back unchanged instead of gaining a number.
    QTest::newRow("not a record") << QByteArray("garbage") << QByteArray("garbage");
}

void tst_stationtext::unitNumberInRecords() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, numbered);
    QCOMPARE(flash::units::withUnitNumber(record, 7), numbered);
}
void tst_stationtext::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("probe") << QStringList{"--station", "--probe"}
                           << "--station cannot be given with --probe";
    QTest::newRow("list-ports") << QStringList{"--station", "--list-ports"}
                                << "--station cannot be given with --list-ports";
    QTest::newRow("check") << QStringList{"--check", "--station", "s.sld"}
                           << "--check takes scripts and --werror only, not --station";
    QTest::newRow("no script") << QStringList{"--station", "--port", "ttyX"} << "no script given";
    QTest::newRow("log") << QStringList{"--station", "--log", "/nonexistent/l.jsonl", "s.sld"}
                         << "cannot open the log /nonexistent/l.jsonl";
    // The two paths differ as text but lead to the same device, so comparing the arguments as
    // strings would not catch the repeat.
    QTest::newRow("one device twice")
        << QStringList{"--station", "--port", "/dev/null", "--port", "/dev/../dev/null", "s.sld"}
        << "is a device given before (/dev/null)";
}

// The expected text is searched for within the error output, so a row may give just part of the
// message, as the repeated device row does. The exit code must be 2 in every row.
void tst_stationtext::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const CliRun r = runCli(arguments, dir.path(), QProcessEnvironment::systemEnvironment(), 20000);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(error.toLocal8Bit()), r.err.constData());
}

// A line may take at most one column less than the terminal, so 79 characters at 80 columns. The
// rows show what gives way first: the label shrinks, then the end of the text behind it is cut.
void tst_stationtext::liveLines_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("line");
    const QString byId = "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const QString waiting = "waiting for a unit";
    const QString upload = "img.bin: 30000 of 300000 bytes (10%), 70.4 KiB/s, 4 s left";
    const QString tally = "2 units: 2 ok, 0 failed";
    QTest::newRow("fits") << 80 << "ttyUSB0" << waiting << tally
                          << "[ttyUSB0] waiting for a unit | 2 units: 2 ok, 0 failed";
    // Brackets, state and tally take 47 of the 79 characters, leaving 32 for the label: 7 from its
    // start, the ellipsis and 24 from its end. The end is favoured because it holds the part that
    // tells similar adapters apart.
    QTest::newRow("long name: shortened in the middle, its end kept")
        << 80 << byId << waiting << tally
        << QStringLiteral("[serial/\u2026UART_A50285BI-if00-port0] waiting for a unit | 2 units: 2 "
                          "ok, 0 failed");
    // The label stops shrinking at 20 characters, here 4, the ellipsis and 15. With brackets and a
    // space that makes 23, so 56 remain for state and tally together, the last of them an
    // ellipsis.
    QTest::newRow("long state: the name at its least, the tally and the state's end cut")
        << 80 << byId << "unit 3: " + upload << tally
        << QStringLiteral(
               "[seri\u202685BI-if00-port0] unit 3: img.bin: 30000 of 300000 bytes (10%), "
               "70.4 KiB/\u2026");
    // An empty tail also drops its separator. The state has 58 characters for the 56 places left,
    // so it loses its last three to make room for the ellipsis.
    QTest::newRow("run of many: no tail")
        << 80 << byId << upload << QString()
        << QStringLiteral("[seri\u202685BI-if00-port0] img.bin: 30000 of 300000 bytes (10%), 70.4 "
                          "KiB/s, 4 s l\u2026");
    QTest::newRow("wide terminal: all of it") << 200 << byId << "unit 3: " + upload << tally
                                              << "[" + byId + "] unit 3: " + upload + " | " + tally;
    // The short label stays whole and takes 10 of the 19 characters with its brackets and space;
    // the state gets 8 and the ellipsis.
    QTest::newRow("narrow terminal")
        << 20 << "ttyUSB0" << waiting << tally << QStringLiteral("[ttyUSB0] waiting \u2026");
    // A character outside the BMP is never cut in two.
    QTest::newRow("surrogate pair at the cut")
        << 15 << "ttyUSB0" << QStringLiteral("ab\U0001F600cd") << QString()
        << QStringLiteral("[ttyUSB0] ab\u2026");
}

// In the surrogate row 14 characters are allowed and the label part takes 10. Three units of the
// state would fit before the ellipsis, but the third is the first half of a pair, so the cut moves
// back to two and the line ends up at 13.
void tst_stationtext::liveLines() {
    QFETCH(int, columns);
    QFETCH(QString, label);
    QFETCH(QString, state);
    QFETCH(QString, tail);
    QFETCH(QString, line);
    const QString drawn = flash::units::liveLineText({label, state, tail}, columns);
    QCOMPARE(drawn, line);
    // The size counts UTF-16 units, so a character outside the BMP counts as two here.
    QVERIFY(drawn.size() < columns); // it never wraps
}

void tst_stationtext::settingsErrorsStopTheStart_data() {
    // Settings every unit's run would show an error message for, and fail on: the station
    // tells it once and does not start, as --baud does not keep a single run from it either.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");
    const QString baud = "Error! Baud Rate set in INI file is invalid!";
    QTest::newRow("invalid baud rate")
        << QByteArray("Port=1\nBaud=12345\n") << QStringList{} << baud;
    QTest::newRow("invalid baud rate, --baud given")
        << QByteArray("Port=1\nBaud=12345\n") << QStringList{"--baud", "115200"} << baud;
    // The length is explicit because the text holds NUL bytes. The literal is split before the 1,
    // since \0 followed by a digit would be read as one longer octal escape.
    QTest::newRow("UTF-16 file") << QByteArray("\xFF\xFEP\0=\0"
                                               "1\0\n\0",
                                               10)
                                 << QStringList{}
                                 << "Error! LoaderDefault.ini is UTF-16 text and cannot be read.";
}

void tst_stationtext::settingsErrorsStopTheStart() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    QTemporaryDir dir;
    writeTestFile(dir.filePath("LoaderDefault.ini"), settings);
    const QString script = writeTestFile(dir.filePath("s.sld"), "_DM \"ran\"\n");
    // Nothing creates this port in the fresh directory, so a station that started despite the
    // settings would find no unit there to run.
    const CliRun r = runCli(QStringList{"--station", "--port", dir.filePath("ttyNone")} + options +
                                QStringList{script},
                            dir.path(), QProcessEnvironment::systemEnvironment(), 10000);
    QVERIFY2(r.exitCode == 2, (r.out + r.err).constData());
    // The message must open the error output and name the settings file by its full path before
    // giving the reason.
    const QByteArray told = "flash-loader-cli: the station does not start: " +
                            QDir(dir.path()).filePath("LoaderDefault.ini").toLocal8Bit() + ": " +
                            error.toLocal8Bit();
    QVERIFY2(r.err.startsWith(told), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);               // one line
    QVERIFY2(r.out.isEmpty(), r.out.constData()); // no unit waited for
}

QTEST_GUILESS_MAIN(tst_stationtext)
#include "tst_stationtext.moc"
