// The pure helpers of the script language: argument forms, numbers, escapes and the upload
// header line, each as a table of lines and what the helper makes of them.

#include "core/Numbers.h"
#include "script/ScriptSyntax.h"

#include <QTest>

using namespace flash::syntax;

namespace {

// Stands for "no argument" in the tables.
const QByteArray kNone = QByteArrayLiteral("<none>");

QByteArray shown(const std::optional<QByteArray>& value) {
    return value ? *value : kNone;
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus `_data` and runs it once per row of
// that table. The column names and types given to addColumn have to match the QFETCH lines of the
// partner, which are looked up only at run time.
class tst_syntax : public QObject {
    Q_OBJECT
private slots:
    void quotedArgument_data();
    void quotedArgument();
    void charAfterQuote_data();
    void charAfterQuote();
    void quotedWithRest_data();
    void quotedWithRest();
    void afterFirstBlank_data();
    void afterFirstBlank();
    void toNumber_data();
    void toNumber();
    void escapes_data();
    void escapes();
    void headerLine_data();
    void headerLine();
};

// The rows pin down a rule that is looser than matching quotes: the argument starts after the
// first quote, and the last character of the line is dropped whatever it is. What stands between
// the keyword and the first quote does not matter.
void tst_syntax::quotedArgument_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("plain") << QByteArray("_DM \"hello\"") << QByteArray("hello");
    QTest::newRow("fourth letter after the keyword")
        << QByteArray("_DMX \"hello\"") << QByteArray("hello");
    QTest::newRow("no blank before the quote") << QByteArray("_DM\"hello\"") << QByteArray("hello");
    QTest::newRow("tab before the quote") << QByteArray("_DM\t\"hello\"") << QByteArray("hello");
    // The dropped last character is the "o" here, as nothing checks that it is a quote.
    QTest::newRow("last character not a quote") << QByteArray("_DM \"hello") << QByteArray("hell");
    // The trailing blank is the character dropped, so the closing quote stays in the argument.
    QTest::newRow("blank after the closing quote")
        << QByteArray("_DM \"hello\" ") << QByteArray("hello\"");
    QTest::newRow("quote inside") << QByteArray("_SC \"a\"b\"") << QByteArray("a\"b");
    QTest::newRow("empty quotes") << QByteArray("_SC \"\"") << QByteArray("");
    // The "x" is both the first character after the quote and the last of the line, so it is
    // dropped and an empty argument is left.
    QTest::newRow("one character after the quote") << QByteArray("_SC \"x") << QByteArray("");
    QTest::newRow("line ends right after the quote") << QByteArray("_SC \"") << QByteArray("");
    QTest::newRow("no quote") << QByteArray("_SC hello") << kNone;
    QTest::newRow("keyword only") << QByteArray("_SC") << kNone;
}

void tst_syntax::quotedArgument() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, argument);
    // The qualified name is needed: inside the member function, the plain name would find the slot
    // itself and hide the helper. The same holds for the other slots that share a helper's name.
    QCOMPARE(shown(flash::syntax::quotedArgument(line)), argument);
}

void tst_syntax::charAfterQuote_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("character");
    // A closing quote is not required and a second character is ignored; only a missing quote or a
    // line that ends at the quote gives no character.
    QTest::newRow("quoted") << QByteArray("_PC \">\"") << QByteArray(">");
    QTest::newRow("no closing quote") << QByteArray("_PC\"%") << QByteArray("%");
    QTest::newRow("only the first counts") << QByteArray("_PC \"ab\"") << QByteArray("a");
    QTest::newRow("blank is a character") << QByteArray("_PC \" \"") << QByteArray(" ");
    QTest::newRow("nothing after the quote") << QByteArray("_PC \"") << kNone;
    QTest::newRow("no quote") << QByteArray("_PC >") << kNone;
}

void tst_syntax::charAfterQuote() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, character);
    const auto c = flash::syntax::charAfterQuote(line);
    QCOMPARE(c ? QByteArray(1, *c) : kNone, character);
}

// Unlike quotedArgument, this form needs a real closing quote: the text ends at the next quote
// after the opening one. Blanks between that quote and the rest are skipped, but a tab is not a
// blank here and stays at the front of the rest.
void tst_syntax::quotedWithRest_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("with a rest") << QByteArray("_CE \"V1.2\" _DM \"x\"") << QByteArray("V1.2")
                                 << QByteArray("_DM \"x\"");
    QTest::newRow("blanks before the rest skipped")
        << QByteArray("_CS \"V\"    _FI") << QByteArray("V") << QByteArray("_FI");
    QTest::newRow("tab before the rest kept")
        << QByteArray("_CS \"V\"\t_FI") << QByteArray("V") << QByteArray("\t_FI");
    QTest::newRow("no blank anywhere")
        << QByteArray("_CE\"V\"_FI") << QByteArray("V") << QByteArray("_FI");
    QTest::newRow("nothing after the closing quote")
        << QByteArray("_CE \"V1.2\"") << QByteArray("V1.2") << QByteArray("");
    QTest::newRow("only blanks after the closing quote")
        << QByteArray("_CE \"V1.2\"   ") << QByteArray("V1.2") << QByteArray("");
    QTest::newRow("empty text") << QByteArray("_CS \"\" _FI") << QByteArray("")
                                << QByteArray("_FI");
    // The first closing quote ends the text, so the later quoted part goes to the rest untouched
    // and can be taken apart in its turn.
    QTest::newRow("rest with quotes of its own")
        << QByteArray("_CS \"a\" _CE \"b\" _FI") << QByteArray("a") << QByteArray("_CE \"b\" _FI");
    QTest::newRow("no closing quote") << QByteArray("_CE \"V1.2 _FI") << kNone << kNone;
    QTest::newRow("line ends right after the quote") << QByteArray("_CE \"") << kNone << kNone;
    QTest::newRow("no quote") << QByteArray("_CS V1.2 _FI") << kNone << kNone;
}

void tst_syntax::quotedWithRest() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, rest);
    const auto parts = flash::syntax::quotedWithRest(line);
    QCOMPARE(parts ? parts->text : kNone, text);
    QCOMPARE(parts ? parts->rest : kNone, rest);
}

// Only a space starts an argument. The run of spaces is skipped and all that follows is kept as it
// is, so tabs after the blank and trailing blanks belong to the argument.
void tst_syntax::afterFirstBlank_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("argument");
    QTest::newRow("one blank") << QByteArray("_DY 5") << QByteArray("5");
    QTest::newRow("several blanks") << QByteArray("_LA    1000") << QByteArray("1000");
    QTest::newRow("fourth letter after the keyword") << QByteArray("_DYX 5") << QByteArray("5");
    QTest::newRow("text to the end of the line, trailing blank kept")
        << QByteArray("_LF my file.bin ") << QByteArray("my file.bin ");
    QTest::newRow("tab does not start an argument") << QByteArray("_DY\t5") << kNone;
    // The tab is passed over, so the first blank is the one inside "my file" and the argument is
    // only "file".
    QTest::newRow("tab, then a blank later on") << QByteArray("_LF\tmy file") << QByteArray("file");
    QTest::newRow("tab after the blank kept") << QByteArray("_LV \tx") << QByteArray("\tx");
    QTest::newRow("only blanks") << QByteArray("_LV   ") << QByteArray("");
    QTest::newRow("no blank") << QByteArray("_DY") << kNone;
}

void tst_syntax::afterFirstBlank() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, argument);
    QCOMPARE(shown(flash::syntax::afterFirstBlank(line)), argument);
}

// The conversion takes optional white space, one optional sign and then digits up to the first
// other character. Text without digits gives 0, so a caller cannot tell "abc" from "0" by the
// result.
void tst_syntax::toNumber_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("number");
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    QTest::newRow("digits") << QByteArray("250") << qint64(250);
    QTest::newRow("plus sign") << QByteArray("+7") << qint64(7);
    QTest::newRow("minus sign") << QByteArray("-12") << qint64(-12);
    QTest::newRow("leading white space") << QByteArray(" \t 42") << qint64(42);
    QTest::newRow("stops at the first non-digit") << QByteArray("12ab3") << qint64(12);
    QTest::newRow("blank inside the digits") << QByteArray("1 000") << qint64(1);
    // The digits have to follow the sign directly; the blank ends the number before it has any
    // digit.
    QTest::newRow("blank after the sign") << QByteArray("- 5") << qint64(0);
    QTest::newRow("no digits") << QByteArray("abc") << qint64(0);
    QTest::newRow("empty") << QByteArray("") << qint64(0);
    QTest::newRow("sign only") << QByteArray("-") << qint64(0);
    QTest::newRow("largest") << QByteArray("9223372036854775807") << kMax;
    QTest::newRow("overflow saturates") << QByteArray("99999999999999999999999") << kMax;
    // The lower limit mirrors the upper one: it is -9223372036854775807, one above the smallest
    // qint64.
    QTest::newRow("negative overflow saturates") << QByteArray("-99999999999999999999999") << -kMax;
}

void tst_syntax::toNumber() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, number);
    QCOMPARE(flash::decimalNumber(text), number);
}

void tst_syntax::escapes_data() {
    // kind: "cr" is "^M" to a carriage return (_SC, _TC, _DM), "blank" is "^M" to a blank
    // (_QC), "backslash" is "\r" then "\n" (_CE, _CS).
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("converted");
    QTest::newRow("^M inside") << QByteArray("cr") << QByteArray("A^MB") << QByteArray("A\rB");
    QTest::newRow("^M^M") << QByteArray("cr") << QByteArray("^M^M") << QByteArray("\r\r");
    QTest::newRow("^M at the end") << QByteArray("cr") << QByteArray("go^M") << QByteArray("go\r");
    QTest::newRow("caret at the end") << QByteArray("cr") << QByteArray("go^") << QByteArray("go^");
    // The first caret is followed by another caret and stays; the second one has its "M" and
    // becomes the carriage return.
    QTest::newRow("^^M") << QByteArray("cr") << QByteArray("^^M") << QByteArray("^\r");
    QTest::newRow("small m is no escape")
        << QByteArray("cr") << QByteArray("^m") << QByteArray("^m");
    QTest::newRow("^M^M to blanks")
        << QByteArray("blank") << QByteArray("V^M^MX") << QByteArray("V  X");
    QTest::newRow("\\r\\n") << QByteArray("backslash") << QByteArray("a\\r\\nb")
                            << QByteArray("a\r\nb");
    QTest::newRow("\\n\\r") << QByteArray("backslash") << QByteArray("\\n\\r")
                            << QByteArray("\n\r");
    // The text is two backslashes and an "r". The first backslash has no "r" or "n" after it and
    // stays, the second forms the escape, so a doubled backslash does not protect what follows.
    QTest::newRow("\\\\r") << QByteArray("backslash") << QByteArray("\\\\r") << QByteArray("\\\r");
    QTest::newRow("\\r at the end")
        << QByteArray("backslash") << QByteArray("x\\r") << QByteArray("x\r");
    QTest::newRow("backslash at the end")
        << QByteArray("backslash") << QByteArray("x\\") << QByteArray("x\\");
    QTest::newRow("capital R is no escape")
        << QByteArray("backslash") << QByteArray("\\R\\N") << QByteArray("\\R\\N");
    QTest::newRow("^M untouched by backslash escapes")
        << QByteArray("backslash") << QByteArray("^M") << QByteArray("^M");
}

void tst_syntax::escapes() {
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, converted);
    // Any kind other than "cr" and "blank" runs the backslash conversion, so a new kind needs a
    // branch of its own before the last else.
    if (kind == "cr")
        QCOMPARE(convertCaretM(text, '\r'), converted);
    else if (kind == "blank")
        QCOMPARE(convertCaretM(text, ' '), converted);
    else
        QCOMPARE(convertBackslashEscapes(text), converted);
}

// The fields are joined by single blanks and end in a carriage return. Size is written in decimal,
// the checksum in lower-case hex without prefix or padding (0x1a2b gives "1a2b", 0 gives "0"),
// while word, address and version are passed through as text.
void tst_syntax::headerLine_data() {
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<qint32>("size");
    QTest::addColumn<quint32>("checksum");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("1234 bytes, sum 0x1a2b")
        << QByteArray("LF") << QByteArray("1000") << qint32(1234) << quint32(0x1a2b)
        << QByteArray("V1.2") << QByteArray("LF 1000 1234 1a2b V1.2\r");
    QTest::newRow("empty file") << QByteArray("LF") << QByteArray("0x8000") << qint32(0)
                                << quint32(0) << QByteArray("3/5/2003_9:07:04")
                                << QByteArray("LF 0x8000 0 0 3/5/2003_9:07:04\r");
    // Empty fields keep their separators: two blanks come before 65535 and one before the carriage
    // return, so the position of each field stays the same.
    QTest::newRow("empty fields") << QByteArray("") << QByteArray("") << qint32(65535)
                                  << quint32(0xffff) << QByteArray("")
                                  << QByteArray("  65535 ffff \r");
}

void tst_syntax::headerLine() {
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, address);
    QFETCH(qint32, size);
    QFETCH(quint32, checksum);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, line);
    QCOMPARE(flash::syntax::headerLine(word, address, size, checksum, version), line);
}

// The tests need no window system, so the main function sets up a core application only. The moc
// output has to be included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_syntax)
#include "tst_syntax.moc"
