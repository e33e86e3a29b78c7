// The script checker: small scripts and what it finds in them (line, column, severity, text),
// the upload files of _LF looked up in the script's folder, the example scripts, and
// flash-loader-cli --check as a shell or a CI job sees it (its output and exit status).

#include "EngineFixture.h"

#include "script/ScriptChecker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace flash::check;
using namespace flash::test;

namespace {

// True only if the file opened and the whole of bytes was accepted by write(). What the file held
// before is lost.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// "LINE:COLUMN: SEVERITY: TEXT" for a table.
QStringList shown(const QList<Diagnostic>& found) {
    // With an empty path the formatted line begins with the colon that would follow the path, as
    // in ":2:1: warning: ...", and mid(1) cuts it off. A finding about the script as a whole is
    // printed without line and column, so scriptFiles() builds its lines itself.
    QStringList lines;
    for (const Diagnostic& d : found)
        lines << formatDiagnostic(QString(), d).mid(1);
    return lines;
}

// The found lines must match the expected ones in order: "LINE:COLUMN: SEVERITY: " exactly,
// then the expected text as a part of the found text.
bool matches(const QStringList& found, const QStringList& expected, QString& why) {
    // The counts are compared first, so a surplus or absent finding fails with the whole list in
    // the message, and the loop below can use one index for both lists.
    if (found.size() != expected.size()) {
        why = QStringLiteral("found %1 instead of %2:\n  %3")
                  .arg(found.size())
                  .arg(expected.size())
                  .arg(found.join(QStringLiteral("\n  ")));
        return false;
    }
    for (qsizetype i = 0; i < found.size(); ++i) {
        // Finds the second ": ", the one after the severity. In "1:4: warning: unknown" the first
        // stands at index 3 and the second at 12, so the prefix is the 14 characters "1:4:
        // warning: ". The colon between line and column has no blank after it and is passed over.
        const qsizetype head = expected[i].indexOf(QStringLiteral(": "),
                                                   expected[i].indexOf(QStringLiteral(": ")) + 2);
        const QString prefix = expected[i].left(head + 2);
        const QString text = expected[i].mid(head + 2);
        // The prefix has to match at the start; the text may stand anywhere behind it, so a row
        // can quote just the part of a message it cares about.
        if (!found[i].startsWith(prefix) || !found[i].mid(prefix.size()).contains(text)) {
            why = QStringLiteral("expected \"%1\"\n   found \"%2\"").arg(expected[i], found[i]);
            return false;
        }
    }
    return true;
}

// The three steps an upload needs, without the _LD that starts it; rows add that themselves. The
// first two lines are 14 + 10 = 24 bytes, which one row relies on when it cuts the chain with
// left(24).
const QByteArray kChain = "_LF image.bin\n_LA 0x100\n_LV 1.0\n";

} // namespace

// Qt Test finds the private slots by name: initTestCase() runs first, and a slot with a partner
// ending in _data runs once for each row its partner adds. files_ is shared by the findings and
// pieces tests, and its folder is deleted with the object.
class tst_check : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void findings_data();
    void findings();
    void piecesAnyWhere();
    void scriptFiles_data();
    void scriptFiles();
    void examplesAreClean_data();
    void examplesAreClean();
    void commandLine_data();
    void commandLine();

private:
    // image.bin (16 bytes), a folder, a FIFO, and two sparse files at 2 GiB - 1 and 2 GiB.
    QTemporaryDir files_;
};

// If a check fails here, Qt Test does not go on to the test functions, so the tables can count on
// these files being there.
void tst_check::initTestCase() {
    QVERIFY(files_.isValid());
    QVERIFY(writeFile(files_.filePath(QStringLiteral("image.bin")), QByteArray(16, 'x')));
    QVERIFY(QDir(files_.path()).mkdir(QStringLiteral("folder")));
    // Opening a FIFO for reading blocks until somebody writes to it, so the row that names this
    // one would hang if the checker opened the file before looking at its type.
    QCOMPARE(::mkfifo(QFile::encodeName(files_.filePath(QStringLiteral("fifo"))).constData(), 0600),
             0);
    // The casts give both pairs the same type, which the braced list needs, and keep 0x80000000 at
    // +2147483648. resize() sets the length without writing the data, so on most file systems the
    // two files take hardly any disk space.
    for (const auto& [name, size] : {std::pair{"largest.bin", qint64(0x7FFFFFFF)},
                                     std::pair{"toolarge.bin", qint64(0x80000000)}}) {
        QFile f(files_.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));
    }
}

// Each row is a script and the findings it must give, in the order the checker reports them. An
// empty list means that the script must pass without any finding, notes included.
void tst_check::findings_data() {
    QTest::addColumn<QByteArray>("script");
    // "LINE:COLUMN: SEVERITY: " and a part of the text.
    QTest::addColumn<QStringList>("expected");

    const QByteArray xs(300, 'x');
    QTest::newRow("clean script")
        << QByteArray("; comment\n_TC \"^M\"\n_QC \"VER\"\n_CS \"V1\" _DM \"ok^M\"\n_DY 50\n"
                      "_LP 2\n_PC \">\"\n_LC \"LF\"\n") +
               kChain + "_LD\n_FI\n"
        << QStringList{};

    // The reader refuses a script with a command line over 209 characters before any of it
    // runs; the column is the first character that does not fit, counted on the line itself.
    QTest::newRow("209 characters fit")
        << QByteArray("_DM \"" + xs.left(203) + "\"\n") << QStringList{};
    // From the underscore on, the line has 5 characters up to and including the quote, 204 x and
    // the closing quote: 210. The two blanks in front are left out of the length but not out of
    // the column, so the 210th character is at column 2 + 210 = 212.
    QTest::newRow("210 characters")
        << QByteArray("_DY 1\n  _DM \"" + xs.left(204) + "\"\n")
        << QStringList{"2:212: error: command line longer than 209 characters"};
    // 5 + 100 + 103 + 1 = 209, exactly the limit. Counting "abc" or either of the two CRs would
    // push the line over it.
    QTest::newRow("CRs are not counted, text before the _ neither")
        << QByteArray("abc_DM \"" + xs.left(100) + "\r" + xs.left(103) + "\"\r\n") << QStringList{};
    QTest::newRow("over 209 after _FI still refuses the script")
        << QByteArray("_FI\n_DM \"" + xs + "xxxxxxxxx\"\n_DM \"x\"\n")
        << QStringList{"2:210: error: longer than 209", "3:1: note: the script ends at the _FI "
                                                        "on line 1"};
    QTest::newRow("a comment line may be long")
        << QByteArray("; " + xs + xs + "\n") << QStringList{};

    QTest::newRow("unknown keyword")
        << QByteArray("_XY \"a\"\n")
        << QStringList{"1:1: warning: unknown command \"_XY\": the line is ignored"};
    // The tab counts as one column like a blank, so the keyword is at column 4.
    QTest::newRow("lower-case keyword, indented")
        << QByteArray("\t  _dm \"a\"\n")
        << QStringList{"1:4: warning: unknown command \"_dm\": the line is ignored (commands "
                       "are upper case: _DM)"};
    QTest::newRow("text before the _ is dropped")
        << QByteArray("abc_QQ\n") << QStringList{"1:4: warning: unknown command \"_QQ\""};
    // Three characters are enough to pick the command: the X is passed over and the line is
    // checked as a _DM.
    QTest::newRow("fourth letter after the keyword runs the command")
        << QByteArray("_DMX \"a\"\n") << QStringList{};

    QTest::newRow("quoted: no quote")
        << QByteArray("_SC hello\n") << QStringList{"1:1: warning: _SC without a double quote"};
    // The text is taken from behind the opening quote up to, but without, the last character of
    // the line, whatever that is. Here it is the "o" at column 10, which leaves "hell".
    QTest::newRow("quoted: no closing quote")
        << QByteArray("_DM \"hello\n")
        << QStringList{"1:10: warning: _DM: the line does not end with the closing quote; its "
                       "last character is dropped all the same, so the text is \"hell\""};
    // The CR is not part of the line, so the blank at column 10 is the last character. Dropping it
    // leaves the closing quote in the text.
    QTest::newRow("quoted: blank after the closing quote")
        << QByteArray("_QC \"VER\" \r\n") << QStringList{"1:10: warning: the text is \"VER\"\""};
    QTest::newRow("quoted: ends at the opening quote")
        << QByteArray("_LC \"\n")
        << QStringList{"1:5: warning: _LC: the line ends at the opening quote"};
    QTest::newRow("_PC without its character")
        << QByteArray("_PC \"\n_PC >\n")
        << QStringList{"1:1: warning: _PC without a character", "2:1: warning: _PC without"};

    QTest::newRow("_CE without its closing quote")
        << QByteArray("_CE \"abc _DM hi\n")
        << QStringList{"1:5: warning: _CE without the closing quote of its text: the line does "
                       "nothing"};
    QTest::newRow("_CS without a quote")
        << QByteArray("_CS abc\n") << QStringList{"1:1: warning: _CS without a double quote"};
    // The column is that of the closing quote, since there is no command behind it to point at.
    QTest::newRow("_CS with nothing after the text")
        << QByteArray("_CS \"a\"   \n")
        << QStringList{"1:7: warning: _CS: nothing after the closing quote"};
    QTest::newRow("_CE whose rest is no command")
        << QByteArray("_CE \"a\"  DM \"x\"\n")
        << QStringList{"1:10: warning: _CE: what follows the closing quote is no command"};
    // The rest of a comparison is checked by the same rules as a line of its own, and may be a
    // comparison again: in the second line _XX sits behind both _CS and _CE and is still found at
    // column 17.
    QTest::newRow("_CE whose rest is checked as a command")
        << QByteArray("_CE \"a\" _DM \"x\n_CS \"b\" _CE \"c\" _XX\n")
        << QStringList{"1:14: warning: _DM: the line does not end with the closing quote",
                       "2:17: warning: unknown command \"_XX\""};
    // Columns count from the start of the whole line, not from the inner command. In the first
    // line _DY starts at 9 and its number is at 13; the second blank in the last line moves _DY to
    // 10.
    QTest::newRow("commands behind a comparison keep their columns")
        << QByteArray("_CS \"a\" _DY 0\n_CE \"a\" _LP 0\n_CE \"a\" _LP\n_CS \"a\" _PC >\n"
                      "_CS \"a\" _dy 1\n_CE \"a\"  _DY\n")
        << QStringList{"1:13: warning: _DY: the number reads as 0: no pause",
                       "2:13: warning: _LP: the number reads as 0",
                       "3:9: warning: _LP without a blank and a number",
                       "4:9: warning: _PC without a character",
                       "5:9: warning: unknown command \"_dy\": the line is ignored (commands are "
                       "upper case: _DY)",
                       "6:10: warning: _DY without a blank and a number"};
    // The script holds a backslash and an r here, not a CR byte, so the escape has to be decoded
    // before the warning can be given. Column 6 is the first character of the text.
    QTest::newRow("_CS with a line end in its text")
        << QByteArray("_CS \"OK\\r\" _FI\n")
        << QStringList{"1:6: warning: _CS: the text holds a CR or LF"};

    // Six lines but five findings: a tab does not count as the blank, while "_DY  7s" passes, as
    // it reads as 7 despite the extra blank and the trailing letter.
    QTest::newRow("_DY without a number")
        << QByteArray("_DY\n_DY\t10\n_DY abc\n_DY -5\n_DY 0\n_DY  7s\n")
        << QStringList{"1:1: warning: _DY without a blank and a number",
                       "2:1: warning: _DY without",
                       "3:5: warning: _DY: the number reads as 0: no pause",
                       "4:5: warning: reads as -5", "5:5: warning: reads as 0"};
    // The fourth line, 2147483, is the largest number accepted and has no finding; one more is
    // refused on the line before it.
    QTest::newRow("_LP without a usable number")
        << QByteArray("_LP\n_LP 0\n_LP 2147484\n_LP 2147483\n_LP  -1\n")
        << QStringList{"1:1: warning: _LP without a blank and a number",
                       "2:5: warning: _LP: the number reads as 0, not 1 to 2147483 seconds",
                       "3:5: warning: reads as 2147484", "5:6: warning: reads as -1"};

    // The column is that of the name, which starts after both blanks.
    QTest::newRow("_LF: missing file")
        << QByteArray("_LF  missing.bin\n")
        << QStringList{"1:6: error: upload file \"missing.bin\" does not exist (looked for as "};
    QTest::newRow("_LF: a folder")
        << QByteArray("_LF folder\n")
        << QStringList{"1:5: error: upload file \"folder\" is not a regular file"};
    QTest::newRow("_LF: a FIFO") << QByteArray("_LF fifo\n")
                                 << QStringList{
                                        "1:5: error: upload file \"fifo\" is not a regular file"};
    QTest::newRow("_LF: 2 GiB") << QByteArray("_LF toolarge.bin\n")
                                << QStringList{"1:5: error: upload file \"toolarge.bin\" is larger "
                                               "than 2147483647 bytes (2 GiB - 1)"};
    // The limit itself is allowed: this file is one byte smaller than the one in the row above.
    QTest::newRow("_LF: 2 GiB - 1") << QByteArray("_LF largest.bin\n") << QStringList{};
    // image.bin exists, but the name is not trimmed, so a different file is looked for.
    QTest::newRow("_LF: a blank after the name")
        << QByteArray("_LF image.bin \n")
        << QStringList{"1:5: error: the blank at the end of the line is part of the name"};
    QTest::newRow("_LF: no blank")
        << QByteArray("_LF\n") << QStringList{"1:1: warning: _LF without a blank"};
    // The line has four characters; column 5 is where the name would begin.
    QTest::newRow("_LF: blank, no name")
        << QByteArray("_LF \n") << QStringList{"1:5: error: _LF without a file name"};

    // The longest load address and the longest version text that are accepted; the rows below add
    // one character to each.
    const QByteArray a49(49, 'a');
    const QByteArray v89(89, 'v');
    QTest::newRow("load address of 49, version of 89")
        << QByteArray("_LF image.bin\n_LA " + a49 + "\n_LV " + v89 + "\n_LD\n") << QStringList{};
    // A refused step breaks the chain. The steps that depended on it get a note instead of an
    // error, so the cause stands out as the one error.
    QTest::newRow("load address of 50")
        << QByteArray("_LF image.bin\n_LA " + a49 + "a\n_LV 1\n_LD\n")
        << QStringList{"2:5: error: load address of 50 characters: longer than 49",
                       "3:1: note: _LV is ignored: the _LA on line 2 before it is refused",
                       "4:1: note: _LD is ignored: the _LA on line 2 before it is refused"};
    QTest::newRow("version of 90")
        << QByteArray(kChain.left(24) + "_LV  " + v89 + "v\n_LD\n")
        << QStringList{"3:6: error: version text of 90 characters: longer than 89",
                       "4:1: note: _LD is ignored: the _LV on line 3 before it is refused"};

    QTest::newRow("_LD alone") << QByteArray("_LD\n")
                               << QStringList{
                                      "1:1: error: _LD is ignored: no _LF, _LA and _LV before it"};
    QTest::newRow("_LD without _LV")
        << QByteArray("_LF image.bin\n_LA 1\n_LD\n")
        << QStringList{"3:1: error: _LD is ignored: no _LV after the _LA before it"};
    QTest::newRow("_LD without _LA")
        << QByteArray("_LF image.bin\n_LD\n")
        << QStringList{"2:1: error: _LD is ignored: no _LA and _LV after the _LF before it"};
    // The lone steps are warnings; the _LD is an error because the upload it asks for does not
    // take place.
    QTest::newRow("_LA and _LV without _LF")
        << QByteArray("_LA 1\n_LV 1\n_LD\n")
        << QStringList{"1:1: warning: _LA is ignored: no _LF before it",
                       "2:1: warning: _LV is ignored", "3:1: error: _LD is ignored"};
    QTest::newRow("one chain, two uploads")
        << QByteArray(kChain + "_LD\n_LD\n") << QStringList{"5:1: error: _LD is ignored"};
    QTest::newRow("two chains") << QByteArray(kChain + "_LD\n" + kChain + "_LD\n") << QStringList{};
    // The steps after it do not run, as in the runner: each is noted.
    QTest::newRow("a missing file is reported once, not at every step")
        << QByteArray("_LF nothere.bin\n_LA 1\n_LV 1\n_LD\n")
        << QStringList{"1:5: error: upload file \"nothere.bin\" does not exist",
                       "2:1: note: _LA is ignored: the _LF on line 1 before it is refused",
                       "3:1: note: _LV is ignored: the _LF on line 1",
                       "4:1: note: _LD is ignored: the _LF on line 1 before it is refused, "
                       "nothing is uploaded"};
    // A step behind a comparison may run: it may complete the chain, but never undoes a step.
    QTest::newRow("steps behind comparisons")
        << QByteArray("_CS \"A\" _LF image.bin\n_CE \"B\" _LA 1\n_LV 1\n_CS \"U\" _LD\n_LD\n")
        << QStringList{};
    // Even if the comparison holds, there is nothing to upload, so this is an error just as on a
    // line of its own. The command starts at column 14.
    QTest::newRow("_LD behind a comparison without a chain")
        << QByteArray("_CS \"U-Boot\" _LD\n") << QStringList{"1:14: error: _LD is ignored"};

    QTest::newRow("lines after _FI")
        << QByteArray("_FI\n; comment\n_XX\n_LD\n")
        << QStringList{"3:1: note: not run: the script ends at the _FI on line 1"};
    QTest::newRow("_FI behind a comparison does not end the script")
        << QByteArray("_CE \"x\" _FI\n_XX\n") << QStringList{"2:1: warning: unknown command"};

    // The length is given because a QByteArray made from a plain literal would stop at the NUL.
    // What remains of the line is _DM "a, so the "a" at column 6 is dropped as its last character.
    // The NUL is reported first although its column is higher.
    QTest::newRow("NUL byte ends the command line")
        << QByteArray("_DM \"a\0b\"\n", 10)
        << QStringList{"1:7: warning: a NUL byte ends the command line here",
                       "1:6: warning: its last character is dropped"};
    QTest::newRow("0x1A ends the script")
        << QByteArray("_DM \"a\"\n  \x1a_XX\n")
        << QStringList{"2:3: note: the byte 0x1A ends the script here"};
    QTest::newRow("a lone CR does not end a line")
        << QByteArray("_DM \"a\"\r_XY\n")
        << QStringList{"1:11: warning: _DM: the line does not end with the closing quote"};
    // The end of the data ends the last line too, so a command there is still checked.
    QTest::newRow("last line without a line feed")
        << QByteArray("_DY 1\n_XX") << QStringList{"2:1: warning: unknown command \"_XX\""};
    QTest::newRow("empty script") << QByteArray() << QStringList{};
}

void tst_check::findings() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, expected);
    QString why;
    // Names after _LF are looked up in the scratch folder that initTestCase() filled.
    QVERIFY2(matches(shown(checkScript(script, files_.path())), expected, why), qPrintable(why));
}

void tst_check::piecesAnyWhere() {
    // The file is read in blocks: a block may end anywhere, also inside a CR LF.
    const QByteArray script = "abc_DM \"a\r\nx;y\n_CE \"v\" _LD\r\n_FI\n_DY\n\x1a_x";
    // The result for the undivided script is the reference. Its four findings are the unclosed
    // _DM, the _LD without a chain, the _DY after _FI and the 0x1A byte.
    const QList<Diagnostic> whole = checkScript(script, files_.path());
    // Makes sure there is something to compare: two empty lists would be equal at any cut.
    QCOMPARE(whole.size(), 4);
    // The loop includes 0 and the full size, so an empty first or second piece is covered as well.
    for (qsizetype cut = 0; cut <= script.size(); ++cut) {
        // A new checker for every cut, because it carries its state from one feed() to the next
        // until finish() closes the last line and hands over the findings.
        ScriptChecker checker(files_.path());
        checker.feed(QByteArrayView(script).first(cut));
        checker.feed(QByteArrayView(script).sliced(cut));
        QCOMPARE(checker.finish(), whole);
    }
}

void tst_check::scriptFiles_data() {
    QTest::addColumn<QString>("script"); // a path in the scratch folder, "" for none
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("upload file beside the script")
        << QStringLiteral("sub/script.sld") << QStringList{};
    // The script is in "other" while beside.bin is in "sub", which is the working directory during
    // the check. The file would be found if names were resolved against that directory.
    QTest::newRow("the working directory does not count")
        << QStringLiteral("other/script.sld")
        << QStringList{"1:5: error: upload file \"beside.bin\" does not exist"};
    QTest::newRow("no such script")
        << QStringLiteral("missing.sld") << QStringList{"0:0: error: cannot open the script: "};
    QTest::newRow("a folder") << QStringLiteral("sub")
                              << QStringList{"0:0: error: cannot read the script: it is a folder"};
}

void tst_check::scriptFiles() {
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("other")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("sub/beside.bin")), "0123"));
    // Both scripts have the same content, so the folder they are in is all that can make their
    // results differ.
    for (const char* name : {"sub/script.sld", "other/script.sld"})
        QVERIFY(writeFile(dir.filePath(QLatin1String(name)), "_LF beside.bin\n"));
    // The working directory is the one that holds beside.bin.
    const QString here = QDir::currentPath();
    // The working directory belongs to the whole process. It is put back right after the check,
    // before a failing test macro could return early and before dir is deleted.
    QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("sub"))));
    const QList<Diagnostic> found = checkScriptFile(dir.filePath(script));
    QDir::setCurrent(here);
    // Built by hand and not with shown(), so that the 0:0 of a script that cannot be read is
    // visible to matches().
    QStringList lines;
    for (const Diagnostic& d : found)
        lines << QStringLiteral("%1:%2: %3: %4")
                     .arg(d.line)
                     .arg(d.column)
                     .arg(severityName(d.severity), d.text);
    QString why;
    QVERIFY2(matches(lines, expected, why), qPrintable(why));
}

void tst_check::examplesAreClean_data() {
    QTest::addColumn<QString>("script");
    QDir examples(QStringLiteral(FLASH_EXAMPLES_DIR));
    QVERIFY(examples.exists());
    int count = 0;
    // The empty name stands for the examples folder itself. Subfolders are not searched on their
    // own: a new one has to be added to this list.
    for (const QString& folder : {QString(), QStringLiteral("u-boot")}) {
        const QDir dir(examples.filePath(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.sld")}, QDir::Files)) {
            QTest::newRow(qPrintable(folder + QLatin1Char('/') + name)) << dir.filePath(name);
            ++count;
        }
    }
    // Guards against a wrong or empty folder, which would leave no scripts to check. The count is
    // the total over both folders.
    QVERIFY(count >= 2);
}

void tst_check::examplesAreClean() {
    QFETCH(QString, script);
    // The examples must be free of warnings and notes too, not just of errors. If one is not, its
    // findings become the failure message.
    const QStringList found = shown(checkScriptFile(script));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// The rows fix the exit status: 0 if there is no error, 1 for an error or for a warning under
// --werror, 2 for a wrong use of the options.
void tst_check::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Standard output, whole; for a usage error a part of standard error.
    QTest::addColumn<QString>("printed");

    const QString unknown = QStringLiteral("warn.sld:2:1: warning: unknown command \"_XX\": the "
                                           "line is ignored\n");
    const QString ld = QStringLiteral(
        "bad.sld:1:1: error: _LD is ignored: no _LF, _LA and _LV before it, nothing is "
        "uploaded\n");
    QTest::newRow("clean") << QStringList{"--check", "clean.sld"} << 0 << QString();
    QTest::newRow("a warning") << QStringList{"--check", "warn.sld"} << 0 << unknown;
    // --werror changes the exit status but not the output: the finding is still printed as a
    // warning.
    QTest::newRow("a warning with --werror")
        << QStringList{"--werror", "--check", "warn.sld"} << 1 << unknown;
    QTest::newRow("an error") << QStringList{"--check", "bad.sld"} << 1 << ld;
    // An error in the first script does not stop the run; the findings of the later ones follow.
    QTest::newRow("several scripts, in order")
        << QStringList{"--check", "bad.sld", "clean.sld", "warn.sld"} << 1 << ld + unknown;
    // A finding about the whole script is printed without line and column, right after the
    // script's name.
    QTest::newRow("a script that cannot be read")
        << QStringList{"--check", "clean.sld", "nothere.sld"} << 1
        << QStringLiteral("nothere.sld: error: cannot open the script: No such file or "
                          "directory\n");
    // The script holds a real ESC byte, which would make a terminal clear its screen if it were
    // printed as it is. The expected text has the four visible characters \x1B in its place.
    QTest::newRow("control characters are escaped")
        << QStringList{"--check", "escape.sld"} << 0
        << QStringLiteral("escape.sld:1:1: warning: unknown command \"_\\x1B[2J\": the line "
                          "is ignored\n");
    QTest::newRow("usage: no script")
        << QStringList{"--check"} << 2 << QStringLiteral("flash-loader-cli: no script given");
    QTest::newRow("usage: with --probe")
        << QStringList{"--check", "--probe", "clean.sld"} << 2
        << QStringLiteral("--check takes scripts and --werror only, not --probe");
    QTest::newRow("usage: with --list-ports")
        << QStringList{"--list-ports", "--check", "clean.sld"} << 2
        << QStringLiteral("--check takes scripts and --werror only, not --list-ports");
    // The port option is refused before anything is done with the port it names.
    QTest::newRow("usage: with --port")
        << QStringList{"--check", "--port", "/dev/null", "clean.sld"} << 2
        << QStringLiteral("not --port");
    QTest::newRow("usage: --werror alone") << QStringList{"--werror", "clean.sld"} << 2
                                           << QStringLiteral("--werror goes with --check");
}

void tst_check::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("clean.sld")), "_TC \"^M\"\n_FI\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("warn.sld")), "_DY 1\n_XX\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("bad.sld")), "_LD\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("escape.sld")), "_\x1b[2J\n"));
    // No port is opened: COM1 and COM2 lead nowhere and there is no settings file, so a run
    // would end with "no unit answered" (3).
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    // The scripts are named relative to the scratch folder, so the expected output has their bare
    // names and does not depend on where that folder is.
    const CliRun r = runCli(arguments, dir.path(), env);
    // The status is checked first, with all output as the message, so that a run that went wrong
    // shows what it printed.
    QVERIFY2(r.exitCode == exitCode, (r.out + r.err).constData());
    // On a usage error standard output must stay empty. No script is checked then, so the summary
    // looked for below does not apply.
    if (exitCode == 2) {
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        QVERIFY2(r.err.contains(printed.toLocal8Bit()), r.err.constData());
        return;
    }
    // Compared as a whole, so a clean script must print nothing here and any extra line fails the
    // test.
    QCOMPARE(QString::fromLocal8Bit(r.out), printed);
    // The count goes to standard error, apart from the findings.
    QVERIFY2(r.err.startsWith("flash-loader-cli: "), r.err.constData());
    QVERIFY2(r.err.contains(" checked: "), r.err.constData());
}

// Provides main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_check)
#include "tst_check.moc"
