// _SL, the script's control lines: how a line is taken apart (the line, its level, the wait or
// the break's length, and what is wrong with a line the runner refuses), and what --check finds
// in a script that sets lines, where the runner would fail.

#include "script/ScriptChecker.h"
#include "script/ScriptSyntax.h"

#include <QTest>

using namespace flash;

// Feeds single _SL lines to syntax::lineCommand and whole scripts to check::checkScript, and
// compares the outcome with tables of rows. The parser's answer is a variant: accepted rows expect
// the command alternative, refused rows the fault with its text and zero-based offset. The checker
// rows then show that offset turned into a one-based column of the script line. The metatype
// declaration lets ControlLine values travel through a QTest data column.
Q_DECLARE_METATYPE(flash::ControlLine)

class tst_linesyntax : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs each _data slot with its test by name, so the two must be renamed together.
    void taken_data();
    void taken();
    void refused_data();
    void refused();
    void checked_data();
    void checked();
};

void tst_linesyntax::taken_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<ControlLine>("control");
    QTest::addColumn<bool>("on");
    QTest::addColumn<qint64>("ms");
    // An omitted wait comes back as 0 ms, the same as a written 0.
    QTest::newRow("DTR dropped") << QByteArray("_SL DTR 0") << ControlLine::Dtr << false
                                 << qint64(0);
    QTest::newRow("RTS raised, then a wait")
        << QByteArray("_SL RTS 1 100") << ControlLine::Rts << true << qint64(100);
    QTest::newRow("a break") << QByteArray("_SL BREAK 250") << ControlLine::Break << true
                             << qint64(250);
    // Only the character right after _SL has to be a space; further on, tabs separate words too.
    // 60000 is the highest value taken, as 60001 is refused below.
    QTest::newRow("tabs, blanks at the end, longest wait")
        << QByteArray("_SL  DTR\t1 \t60000  ") << ControlLine::Dtr << true << qint64(60000);
    QTest::newRow("a wait of 0") << QByteArray("_SL RTS 0 0") << ControlLine::Rts << false
                                 << qint64(0);
    // Read as decimal: 0050 is 50, where octal would give 40.
    QTest::newRow("leading zeros")
        << QByteArray("_SL BREAK 0050") << ControlLine::Break << true << qint64(50);
}

void tst_linesyntax::taken() {
    QFETCH(QByteArray, line);
    QFETCH(ControlLine, control);
    QFETCH(bool, on);
    QFETCH(qint64, ms);
    QCOMPARE(syntax::keywordOf(line), syntax::Keyword::SL);
    const auto parsed = syntax::lineCommand(line);
    const auto* command = std::get_if<syntax::LineCommand>(&parsed);
    // QFAIL leaves the function, so the pointer is never dereferenced when null, and the fault's
    // text tells why the row failed.
    if (!command)
        QFAIL(qPrintable(std::get<syntax::LineCommandFault>(parsed).text));
    QCOMPARE(command->line, control);
    QCOMPARE(command->on, on);
    QCOMPARE(command->ms, ms);
}

void tst_linesyntax::refused_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at"); // where the offending text starts in the line
    QTest::newRow("nothing after it")
        << QByteArray("_SL") << "no line after it: DTR, RTS or BREAK" << 3;
    // The keyword runs to the first space, at offset 7, so DTR is swallowed with it and "0" at
    // offset 8 is taken for the line's name.
    QTest::newRow("a tab is no blank")
        << QByteArray("_SL\tDTR 0") << "no line \"0\": DTR, RTS or BREAK" << 8;
    QTest::newRow("unknown line") << QByteArray("_SL DSR 1") << "no line \"DSR\": DTR, RTS or BREAK"
                                  << 4;
    QTest::newRow("lower case") << QByteArray("_SL dtr 1")
                                << "no line \"dtr\": DTR, RTS or BREAK (upper case: DTR)" << 4;
    // When a word is missing, the offset is the length of the text, here 8 with the trailing blank
    // counted.
    QTest::newRow("no level") << QByteArray("_SL RTS ") << "RTS without a level: 0 or 1" << 8;
    QTest::newRow("a level of 2") << QByteArray("_SL DTR 2")
                                  << "the level of DTR is 0 or 1, not \"2\"" << 8;
    QTest::newRow("a word for the level")
        << QByteArray("_SL RTS high 10") << "the level of RTS is 0 or 1, not \"high\"" << 8;
    QTest::newRow("a break without its length")
        << QByteArray("_SL BREAK") << "BREAK without its length in milliseconds" << 9;
    // Unlike a wait, a break may not be 0.
    QTest::newRow("a break of 0") << QByteArray("_SL BREAK 0")
                                  << "the length of BREAK is 1 to 60000 ms, not \"0\"" << 10;
    QTest::newRow("a wait too long") << QByteArray("_SL DTR 1 60001")
                                     << "the wait after DTR is 0 to 60000 ms, not \"60001\"" << 10;
    QTest::newRow("a wait with a unit")
        << QByteArray("_SL DTR 1 100ms") << "the wait after DTR is 0 to 60000 ms, not \"100ms\""
        << 10;
    QTest::newRow("a negative wait")
        << QByteArray("_SL RTS 0 -5") << "the wait after RTS is 0 to 60000 ms, not \"-5\"" << 10;
    // The digits exceed what qint64 holds; the range message must still appear, with no wrapped
    // value accepted.
    QTest::newRow("a number too long for any count")
        << QByteArray("_SL BREAK 99999999999999999999999")
        << "the length of BREAK is 1 to 60000 ms, not \"99999999999999999999999\"" << 10;
    QTest::newRow("more after the wait")
        << QByteArray("_SL DTR 0 100 200") << "nothing may follow the wait after DTR, not \"200\""
        << 14;
    // A semicolon after the command starts no comment here; it counts as surplus text.
    QTest::newRow("more after the break")
        << QByteArray("_SL BREAK 250 ; reset")
        << "nothing may follow the length of BREAK, not \";\"" << 14;
}

void tst_linesyntax::refused() {
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    QFETCH(int, at);
    const auto parsed = syntax::lineCommand(line);
    const auto* fault = std::get_if<syntax::LineCommandFault>(&parsed);
    QVERIFY(fault);
    QCOMPARE(fault->text, text);
    QCOMPARE(fault->at, qsizetype(at));
}

void tst_linesyntax::checked_data() {
    QTest::addColumn<QByteArray>("script");
    // "LINE:COLUMN: SEVERITY: TEXT", whole.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("clean") << QByteArray("_SL DTR 0 100\n_SL DTR 1 500\n_SL RTS 1\n_SL BREAK 250\n")
                           << QStringList{};
    // Two blanks of indent plus offset 8 give index 10, hence column 11.
    QTest::newRow("a level that is no level")
        << QByteArray("_DY 1\n  _SL DTR on\n")
        << QStringList{"2:11: error: _SL: the level of DTR is 0 or 1, not \"on\""};
    // The carriage return is not counted: the text is 9 long, so the column is 10.
    QTest::newRow("a break without its length, at the line's end")
        << QByteArray("_SL BREAK\r\n")
        << QStringList{"1:10: error: _SL: BREAK without its length in milliseconds"};
    // The inner _SL starts at index 10 and RST 4 further on, at 14, which gives column 15.
    QTest::newRow("after a comparison, only on a match")
        << QByteArray("_QC \"VER\"\n_CS \"2.0\" _SL RST 1\n")
        << QStringList{"2:15: error: _SL: no line \"RST\": DTR, RTS or BREAK"};
    QTest::newRow("lower-case keyword is no command")
        << QByteArray("_sl DTR 0\n")
        << QStringList{"1:1: warning: unknown command \"_sl\": the line is ignored (commands are "
                       "upper case: _SL)"};
}

void tst_linesyntax::checked() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, expected);
    QStringList found;
    // The path is empty, so mid(1) drops the one character left in front of the line number.
    for (const check::Diagnostic& d : check::checkScript(script, QString()))
        found << check::formatDiagnostic(QString(), d).mid(1);
    // Comparing whole lists also fails on an extra finding or a changed order.
    QCOMPARE(found, expected);
}

QTEST_GUILESS_MAIN(tst_linesyntax)
#include "tst_linesyntax.moc"
