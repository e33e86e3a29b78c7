// The settings file "LoaderDefault.ini": line rules, positions and conversions.

#include "core/Settings.h"

// Expected records are written with designated initializers; the members left out keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace flash {

// Readable failure output for QCOMPARE on a whole record.
char* toString(const LoaderSettings& s) {
    // QCOMPARE finds this overload through argument-dependent lookup, because it sits in the same
    // namespace as LoaderSettings. Moving it elsewhere would lose the field-by-field text on a
    // failed comparison.
    QByteArray out = "{";
    // An unset optional prints nothing, so a field that is absent looks different from one that
    // was read as 0.
    const auto num = [&out](const char* name, const std::optional<int>& v) {
        if (v)
            out += ' ' + QByteArray(name) + '=' + QByteArray::number(*v);
    };
    // Percent-encoding makes control bytes visible: the command "LOADR\r" prints as "LOADR%0D".
    // Spaces, slashes, dots and backslashes are left as they are so that paths stay readable.
    const auto text = [&out](const char* name, const std::optional<QByteArray>& v) {
        if (v)
            out += ' ' + QByteArray(name) + "=\"" + v->toPercentEncoding(" /.\\") + '"';
    };
    // Printed as a number because the code may be 0 or unprintable. The step through uchar keeps
    // bytes above 127 from showing as negative.
    const auto chr = [&out](const char* name, const std::optional<char>& v) {
        if (v)
            out += ' ' + QByteArray(name) + "=#" + QByteArray::number(int(uchar(*v)));
    };
    num("ini_com_port", s.configuredPort);
    num("baud", s.baud);
    out += " invalid_baud_lines=" + QByteArray::number(s.invalidBaudLines);
    num("data_bits", s.dataBits);
    num("parity", s.parity);
    num("stop_bits", s.stopBits);
    text("auto_script_path", s.automaticScript);
    text("script_folder", s.scriptFolder);
    out += s.automaticMode ? " automatic" : " manual";
    chr("prompt_char1", s.promptChar1);
    chr("prompt_char2", s.promptChar2);
    text("loader_cmd", s.loaderCommand);
    text("lf_mode", s.uploadWord);
    num("terminal_visible", s.terminalVisible);
    num("back_colour", s.backColour);
    num("text_colour", s.textColour);
    num("branding", s.branding);
    if (s.utf16)
        out += " utf16";
    out += " }";
    // The buffer must outlive the local QByteArray. QTest takes ownership of the returned string
    // and releases it with delete[], which matches qstrdup.
    return qstrdup(out.constData());
}

} // namespace flash

using flash::LoaderSettings;

// Lets QTest store a LoaderSettings in a data column and QFETCH take it out again. The macro has
// to stand at global scope, outside namespace flash.
Q_DECLARE_METATYPE(flash::LoaderSettings)

namespace {

// A settings file (LF line ends) whose setting line at each given position is "label=value";
// the setting lines in between hold no '=' and change nothing.
QByteArray settingsFile(std::initializer_list<std::pair<int, QByteArray>> values) {
    // The file ends at the highest position asked for, so every later position is absent, not
    // merely empty. An empty list gives an empty file.
    int last = 0;
    for (const auto& v : values)
        last = std::max(last, v.first);
    QByteArray file;
    for (int position = 1; position <= last; ++position) {
        QByteArray line = "unused " + QByteArray::number(position);
        // The whole list is searched for each position, so the pairs may come in any order. If a
        // position is given twice, the later pair wins.
        for (const auto& v : values) {
            if (v.first == position)
                line = "label " + QByteArray::number(position) + '=' + v.second;
        }
        file += line + '\n';
    }
    return file;
}

// A file of the usual shape, with comments, sections and every position filled.
QByteArray fullFile(const QByteArray& lineEnd) {
    // Only lines that are not empty and do not start with ';' or '[' count, so ComPort is position
    // 1, Mode is 8, A to E are 9 to 13, Prompt1 is 14, LoaderCmd is 19 and LoadWord is 24. Adding
    // or removing a setting line shifts the meaning of all that follow it.
    const QList<QByteArray> lines = {
        "; Flash Loader settings",
        "[Port]",
        "ComPort=COM2",
        "Baud=115200",
        "DataBits=7",
        "Parity=2",
        "StopBits=2",
        "AutoScript=  /opt/scripts/run.sld",
        "ScriptFolder=/opt/scripts",
        "Mode=Automatic",
        "",
        "[Unused]",
        "A=",
        "B=",
        "C=",
        "D=",
        "E=",
        "[Unit]",
        "Prompt1= $",
        "Prompt2=%",
        "F=",
        "G=",
        "H=",
        "LoaderCmd=LOADR",
        "[Terminal]",
        "Visible=0",
        "Back=3",
        "Text=5",
        "Branding=100",
        "LoadWord=LF",
    };
    // join() puts the line end only between lines; the extra one terminates the last line.
    return lines.join(lineEnd) + lineEnd;
}

// The record that fullFile() must give with either line end. Change the two together: several
// tests compare them. The spaces before the script path and before '$' are gone here, and the
// loader command has gained its closing CR.
LoaderSettings fullRecord() {
    return LoaderSettings{.configuredPort = 2,
                          .baud = 115200,
                          .dataBits = 7,
                          .parity = 2,
                          .stopBits = 2,
                          .automaticScript = "/opt/scripts/run.sld",
                          .scriptFolder = "/opt/scripts",
                          .automaticMode = true,
                          .promptChar1 = '$',
                          .promptChar2 = '%',
                          .loaderCommand = "LOADR\r",
                          .uploadWord = "LF",
                          .terminalVisible = 0,
                          .backColour = 3,
                          .textColour = 5,
                          .branding = 100};
}

} // namespace

// QTest runs each private slot as a test, except that a slot whose name ends in _data fills the
// table for the slot it is named after, which then runs once per row. The tables compare whole
// records, so a row also fails when a setting it does not mention changes.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void numberConversion_data();
    void numberConversion();
    void lineRules_data();
    void lineRules();
    void positions_data();
    void positions();
    void lengthLimits_data();
    void lengthLimits();
    void lineEndsReadAlike();
    void fileReadInChunks();
    void readingStopsAfterPosition29();
    void missingOrUnreadableFile();
    void textEncodings_data();
    void textEncodings();
    void onlyARegularFileIsRead_data();
    void onlyARegularFileIsRead();
    void arbitraryBytes();
};

void TestSettings::numberConversion_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("letters") << QByteArray("abc") << 0;
    QTest::newRow("white space first") << QByteArray(" \t\n42") << 42;
    QTest::newRow("sign") << QByteArray("-17") << -17;
    QTest::newRow("plus") << QByteArray("+5") << 5;
    QTest::newRow("stops at a non-digit") << QByteArray("38400 fast") << 38400;
    // The digits must follow the sign directly; with a space between them there is no number and
    // the result is 0.
    QTest::newRow("sign apart from digits") << QByteArray("- 5") << 0;
    QTest::newRow("largest") << QByteArray("2147483647") << INT_MAX;
    QTest::newRow("smallest") << QByteArray("-2147483648") << INT_MIN;
    // Out-of-range text must stop at the limits of int and not wrap around.
    QTest::newRow("too large clamps") << QByteArray("99999999999999999999999") << INT_MAX;
    QTest::newRow("too small clamps") << QByteArray("-99999999999999999999999") << INT_MIN;
}

void TestSettings::numberConversion() {
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    QCOMPARE(flash::settingsNumber(text), number);
}

void TestSettings::lineRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<LoaderSettings>("expected");

    // The first character alone decides: "[x=2]" and ";=4800" contain '=' but are still a section
    // and a comment, and take no position.
    QTest::newRow("comments, sections and empty lines only")
        << QByteArray("; port=COM1\n[Port]\n\n\n[x=2]\n;=4800\n") << LoaderSettings{};
    QTest::newRow("empty file") << QByteArray() << LoaderSettings{};
    // The first two lines are skipped. " ;Port=COM3" starts with a space, so it is position 1 and
    // gives port 3, which leaves Baud at position 2.
    QTest::newRow("a space before ';' makes a setting line")
        << QByteArray(";Port=COM1\n[Port]\n ;Port=COM3\nBaud=4800\n")
        << LoaderSettings{.configuredPort = 3, .baud = 4800};
    // If the first line were skipped, "Baud=4800" would move up to position 1 and be read as a
    // port number.
    QTest::newRow("a line without '=' takes its position")
        << QByteArray("no port here\nBaud=4800\n") << LoaderSettings{.baud = 4800};
    QTest::newRow("only the first '=' separates")
        << QByteArray("Port=x=COM5\n") << LoaderSettings{.configuredPort = 5};
    QTest::newRow("no inline comments")
        << settingsFile({{19, "GO ; start"}}) << LoaderSettings{.loaderCommand = "GO ; start\r"};
    QTest::newRow("last line without LF")
        << QByteArray("Port=COM4") << LoaderSettings{.configuredPort = 4};
    // The text up to the LF is one line at position 1. Were the CR a line end, "Port=COM2" would
    // fall to position 2 and be judged as a baud rate.
    QTest::newRow("a CR does not end a line")
        << QByteArray("x\rPort=COM2\n") << LoaderSettings{.configuredPort = 2};
    QTest::newRow("CR dropped inside a value")
        << settingsFile({{19, "LO\rADR"}}) << LoaderSettings{.loaderCommand = "LOADR\r"};
    // The baud line lies behind the Ctrl-Z and does not exist for the parser, so it is not counted
    // as invalid either.
    QTest::newRow("Ctrl-Z ends the file")
        << QByteArray("Port=COM3\x1a\nBaud=4800\n") << LoaderSettings{.configuredPort = 3};
    // The value that remains is "48", which is no accepted rate, so the line is counted as
    // invalid. The literal is split because the digits "00" would otherwise be read as part of the
    // hex escape.
    QTest::newRow("Ctrl-Z ends the line it stands in")
        << QByteArray("Port=COM3\nBaud=48\x1a"
                      "00\n")
        << LoaderSettings{.configuredPort = 3, .invalidBaudLines = 1};
    {
        // settingsFile() supplies positions 1 to 23 and the loop adds 24 to 29, so "Port=COM7" is
        // the thirtieth setting line. It must change nothing, and in particular must not start
        // again at position 1.
        QByteArray thirty = settingsFile({{23, "100"}});
        for (int position = 24; position <= 29; ++position)
            thirty += "x" + QByteArray::number(position) + '\n';
        thirty += "Port=COM7\n";
        QTest::newRow("thirty setting lines") << thirty << LoaderSettings{.branding = 100};
    }
    // The commented-out rates are passed over, so "Baud=9600" is the second setting line and
    // supplies the rate.
    QTest::newRow("comments do not take positions")
        << QByteArray("Port=COM1\n;Baud=1200\n[Baud=2400]\nBaud=9600\n")
        << LoaderSettings{.configuredPort = 1, .baud = 9600};
    QTest::newRow("a whole file") << fullFile("\n") << fullRecord();
}

void TestSettings::lineRules() {
    QFETCH(QByteArray, file);
    QFETCH(LoaderSettings, expected);
    // Compares every field through the record's equality; on a mismatch toString() above prints
    // both sides.
    QCOMPARE(flash::parseLoaderSettings(file), expected);
}

void TestSettings::positions_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<LoaderSettings>("expected");

    // 1: port number
    QTest::newRow("port COM2") << settingsFile({{1, "COM2"}})
                               << LoaderSettings{.configuredPort = 2};
    // Port 0 counts as no port: the field stays unset, just as for text without digits.
    QTest::newRow("port 0") << settingsFile({{1, "0"}}) << LoaderSettings{};
    QTest::newRow("port none") << settingsFile({{1, "none"}}) << LoaderSettings{};
    QTest::newRow("port ' 02'") << settingsFile({{1, " 02"}})
                                << LoaderSettings{.configuredPort = 2};
    QTest::newRow("port COM12") << settingsFile({{1, "COM12"}})
                                << LoaderSettings{.configuredPort = 12};
    // The port is taken from the first run of digits, wherever it starts. The minus sign is passed
    // over like the letters in "COM2", so the result is 3.
    QTest::newRow("port -3") << settingsFile({{1, "-3"}}) << LoaderSettings{.configuredPort = 3};
    // The digits exceed the range of int and clamp to INT_MAX, as in settingsNumber().
    QTest::newRow("port too large")
        << settingsFile({{1, "COM99999999999"}}) << LoaderSettings{.configuredPort = INT_MAX};

    // 2: baud rate
    QTest::newRow("baud 4800") << settingsFile({{2, "4800"}}) << LoaderSettings{.baud = 4800};
    QTest::newRow("baud 115200") << settingsFile({{2, "115200"}}) << LoaderSettings{.baud = 115200};
    QTest::newRow("baud 921600") << settingsFile({{2, "921600"}}) << LoaderSettings{.baud = 921600};
    QTest::newRow("baud 4000000") << settingsFile({{2, "4000000"}})
                                  << LoaderSettings{.baud = 4000000};
    // Size alone does not make a rate valid: 100000 lies between the accepted 4800 and 115200 and
    // is still refused. A refused rate leaves baud unset and raises invalidBaudLines.
    QTest::newRow("baud 100000") << settingsFile({{2, "100000"}})
                                 << LoaderSettings{.invalidBaudLines = 1};
    QTest::newRow("baud '38400 fast'")
        << settingsFile({{2, "38400 fast"}}) << LoaderSettings{.baud = 38400};
    // An empty value is still a baud line, so it is counted as invalid, unlike the line without
    // '=' further down.
    QTest::newRow("baud empty") << settingsFile({{2, ""}}) << LoaderSettings{.invalidBaudLines = 1};
    QTest::newRow("baud 300") << settingsFile({{2, "300"}})
                              << LoaderSettings{.invalidBaudLines = 1};
    // Without '=' there is no value to judge: the line uses up position 2, but baud stays unset
    // and the invalid count stays 0.
    QTest::newRow("baud line without '='")
        << QByteArray("Port=COM1\nBaud 300\n") << LoaderSettings{.configuredPort = 1};

    // 3 to 5: framing, only in range
    QTest::newRow("framing in range") << settingsFile({{3, "5"}, {4, "0"}, {5, "2"}})
                                      << LoaderSettings{.dataBits = 5, .parity = 0, .stopBits = 2};
    // Together with the row above, this fixes the accepted ranges: data bits 5 to 8, parity 0 to
    // 4, stop bits 1 to 2.
    QTest::newRow("framing upper ends")
        << settingsFile({{3, " 8"}, {4, "4"}, {5, "1"}})
        << LoaderSettings{.dataBits = 8, .parity = 4, .stopBits = 1};
    // Each value is one step outside its range. The fields stay unset, and unlike a bad baud rate
    // nothing is counted.
    QTest::newRow("framing out of range")
        << settingsFile({{3, "9"}, {4, "5"}, {5, "0"}}) << LoaderSettings{};
    QTest::newRow("framing below range")
        << settingsFile({{3, "4"}, {4, "-1"}, {5, "3"}}) << LoaderSettings{};

    // 6 and 7: trimmed texts (leading spaces only; a tab and trailing spaces stay)
    QTest::newRow("script path trimmed") << settingsFile({{6, "   run me.sld  "}})
                                         << LoaderSettings{.automaticScript = "run me.sld  "};
    QTest::newRow("script path tab kept")
        << settingsFile({{6, "\trun.sld"}}) << LoaderSettings{.automaticScript = "\trun.sld"};
    // A folder line with nothing but spaces gives a present, empty text, which is not the same as
    // an unset field. Positions 19 and 24 differ here: when empty, they stay unset.
    QTest::newRow("script folder empty")
        << settingsFile({{7, "  "}}) << LoaderSettings{.scriptFolder = ""};

    // 8: start-up mode
    QTest::newRow("mode Automatic")
        << settingsFile({{8, "Automatic"}}) << LoaderSettings{.automaticMode = true};
    // Spaces are removed everywhere in the value, also inside the word, and letter case does not
    // matter.
    QTest::newRow("mode 'AUTO MATIC'")
        << settingsFile({{8, " AUTO MATIC "}}) << LoaderSettings{.automaticMode = true};
    // The whole value has to match; a longer word that merely begins with AUTOMATIC leaves the
    // mode manual.
    QTest::newRow("mode AUTOMATIC1") << settingsFile({{8, "AUTOMATIC1"}}) << LoaderSettings{};
    // Only spaces are removed, so the tab stays in the word and the match fails.
    QTest::newRow("mode with a tab") << settingsFile({{8, "AUTO\tMATIC"}}) << LoaderSettings{};
    QTest::newRow("mode manual") << settingsFile({{8, "MANUAL"}}) << LoaderSettings{};

    // 14 and 15: prompt characters
    QTest::newRow("prompt ' #'") << settingsFile({{14, " #"}, {15, ">"}})
                                 << LoaderSettings{.promptChar1 = '#', .promptChar2 = '>'};
    // A prompt line with no character sets code 0, while a missing line leaves the field unset, as
    // the row for position 15 shows. Code that reads these fields has to tell the two apart.
    QTest::newRow("prompt empty gives code 0")
        << settingsFile({{14, "   "}, {15, ""}})
        << LoaderSettings{.promptChar1 = '\0', .promptChar2 = '\0'};
    // The rest of the value is dropped without any complaint.
    QTest::newRow("prompt takes the first character only")
        << settingsFile({{14, "ok>"}}) << LoaderSettings{.promptChar1 = 'o'};
    QTest::newRow("position 15 absent")
        << settingsFile({{14, "#"}}) << LoaderSettings{.promptChar1 = '#'};

    // 19: loader command
    QTest::newRow("loader command LOADR")
        << settingsFile({{19, "LOADR"}}) << LoaderSettings{.loaderCommand = "LOADR\r"};
    // The CR is appended after the kept trailing space, so the command becomes 'G', 'O', space,
    // CR.
    QTest::newRow("loader command trimmed, trailing space kept")
        << settingsFile({{19, "  GO "}}) << LoaderSettings{.loaderCommand = "GO \r"};
    // An empty command stays unset; it must not turn into a lone CR.
    QTest::newRow("loader command empty") << settingsFile({{19, "   "}}) << LoaderSettings{};

    // 20 to 23: numbers after the leading spaces
    QTest::newRow("terminal and colours")
        << settingsFile({{20, " 1"}, {21, "2"}, {22, "-1"}, {23, "100"}})
        << LoaderSettings{.terminalVisible = 1, .backColour = 2, .textColour = -1, .branding = 100};
    // Here the number must come first: "x5" gives 0, whereas the port at position 1 would skip the
    // letter and find 5. The fields are still set, since the lines are present.
    QTest::newRow("values without digits count as 0")
        << settingsFile({{20, "yes"}, {21, ""}, {22, "x5"}, {23, "WQX"}})
        << LoaderSettings{.terminalVisible = 0, .backColour = 0, .textColour = 0, .branding = 0};
    QTest::newRow("branding digits then text")
        << settingsFile({{23, "  7 brand"}}) << LoaderSettings{.branding = 7};

    // 24: load command word
    QTest::newRow("load command word")
        << settingsFile({{24, " LF2 "}}) << LoaderSettings{.uploadWord = "LF2 "};
    QTest::newRow("load command word empty") << settingsFile({{24, ""}}) << LoaderSettings{};

    // ignored positions
    QTest::newRow("ignored positions")
        << settingsFile({{9, "1"}, {13, "x"}, {16, "1"}, {18, "1"}, {25, "1"}, {29, "1"}})
        << LoaderSettings{};
}

void TestSettings::positions() {
    QFETCH(QByteArray, file);
    QFETCH(LoaderSettings, expected);
    QCOMPARE(flash::parseLoaderSettings(file), expected);
}

void TestSettings::lengthLimits_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<LoaderSettings>("expected");

    // Longer than both limits tested with it, the 199 of the script path and the 299 of a whole
    // line.
    const QByteArray path(400, 'p');
    // The leading spaces go before the cut at 199. In the opposite order the two spaces would use
    // up part of the limit and only 197 letters would remain.
    QTest::newRow("script path cut at 199")
        << settingsFile({{6, "  " + path}}) << LoaderSettings{.automaticScript = path.left(199)};
    // "label 7=" takes 8 of the 299 characters of the line.
    QTest::newRow("line cut at 299")
        << settingsFile({{7, path}}) << LoaderSettings{.scriptFolder = path.left(299 - 8)};
    // The 299 letters fill the line, so the '=' is character 300 and is dropped. What is left is a
    // line without a value.
    QTest::newRow("the '=' beyond the cut is lost")
        << QByteArray(QByteArray(299, 'x') + "=COM4\n") << LoaderSettings{};
    // The surplus is discarded up to the LF, so Baud keeps position 2. If the surplus became a
    // line of its own, "COM4" would be judged as the baud rate.
    QTest::newRow("the rest of a long line does not make a new line")
        << QByteArray(QByteArray(400, 'x') + "=COM4\nBaud=4800\n") << LoaderSettings{.baud = 4800};
    // The limit applies to the text before the CR is added: 18 letters, A to R, plus the CR make
    // 19 bytes.
    QTest::newRow("loader command cut at 18")
        << settingsFile({{19, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}})
        << LoaderSettings{.loaderCommand = "ABCDEFGHIJKLMNOPQR\r"};
    QTest::newRow("load command word cut at 19")
        << settingsFile({{24, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}})
        << LoaderSettings{.uploadWord = "ABCDEFGHIJKLMNOPQRS"};
    // The cut falls inside the digits, so the number left is smaller than 9600 and is refused. The
    // next row has fewer leading zeros, fits whole and is accepted.
    QTest::newRow("baud copy cut at 19")
        << settingsFile({{2, "0000000000000000009600"}}) << LoaderSettings{.invalidBaudLines = 1};
    QTest::newRow("baud within 19")
        << settingsFile({{2, "000000000000009600"}}) << LoaderSettings{.baud = 9600};
    // The cut comes before the spaces are removed, so the spaces count and the word loses its end.
    // Removing the spaces first would have left a full match.
    QTest::newRow("mode copy cut at 19")
        << settingsFile({{8, "           AUTOMATIC"}}) << LoaderSettings{};
}

void TestSettings::lengthLimits() {
    QFETCH(QByteArray, file);
    QFETCH(LoaderSettings, expected);
    QCOMPARE(flash::parseLoaderSettings(file), expected);
}

void TestSettings::lineEndsReadAlike() {
    QCOMPARE(flash::parseLoaderSettings(fullFile("\r\n")), fullRecord());
    QCOMPARE(flash::parseLoaderSettings(fullFile("\n")), fullRecord());
}

void TestSettings::fileReadInChunks() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A long comment pushes the settings across the reader's chunk boundaries; CR LF ends and
    // long lines fall on them too.
    QByteArray content = "; " + QByteArray(5000, '-') + "\r\n";
    // Each comment line is one byte longer than the one before, from 101 to 140 bytes with its
    // line end, so the line ends fall at shifting offsets within the chunks.
    for (int i = 0; i < 40; ++i)
        content += "; " + QByteArray(97 + i, '*') + "\r\n";
    content += fullFile("\r\n");
    content += QByteArray(20000, 'z'); // never read: position 29 was the last
    const QString path = dir.filePath(QStringLiteral("LoaderDefault.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Writes out the buffered bytes before the reader opens the same path.
    file.close();

    QCOMPARE(flash::readLoaderSettingsFile(path), fullRecord());
    // The file reader and the in-memory parser must agree on the same bytes, whatever the chunk
    // borders cut through.
    QCOMPARE(flash::readLoaderSettingsFile(path), flash::parseLoaderSettings(content));
}

void TestSettings::readingStopsAfterPosition29() {
    // A data source that goes on for megabytes after the 29 setting lines: the reader stops
    // after position 29 and takes no more than a few chunks of it.
    class EndlessSource : public QIODevice {
    public:
        // Opens itself, so the reader receives a device that is ready to read.
        explicit EndlessSource(QByteArray head) : head_(std::move(head)) {
            open(QIODevice::ReadOnly);
        }
        // A sequential device has no known size and cannot be rewound, so the reader cannot
        // measure the input beforehand.
        bool isSequential() const override { return true; }
        // Counts the bytes taken from the source, including those QIODevice fetches ahead into its
        // own buffer.
        qint64 delivered = 0;

    protected:
        qint64 readData(char* data, qint64 max) override {
            constexpr qint64 kTotal = 64 * 1024 * 1024;
            const qint64 count = std::min(max, kTotal - delivered);
            for (qint64 i = 0; i < count; ++i) {
                const qint64 at = delivered + i;
                // Past the head come lines of 49 'z' and an LF: at offset 99, 99 % 50 is 49, which
                // gives a line end. Without '=' these lines hold no values.
                data[i] = at < head_.size() ? head_[at] : (at % 50 == 49 ? '\n' : 'z');
            }
            delivered += count;
            return count;
        }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        QByteArray head_;
    };

    QByteArray head = settingsFile({{2, "9600"}, {23, "0"}});
    // Positions 24 to 29 are filled with lines that have no value, so the filler begins only after
    // the last position that counts.
    for (int position = 24; position <= 29; ++position)
        head += "x\n";
    EndlessSource source(head);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    QCOMPARE(flash::readLoaderSettings(source), (LoaderSettings{.baud = 9600, .branding = 0}));
    // The bound is 256 KiB out of 64 MiB, which leaves room for whole chunks and still fails if
    // the reader carries on through the source.
    QVERIFY2(source.delivered < 256 * 1024, QByteArray::number(source.delivered).constData());
}

void TestSettings::missingOrUnreadableFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A missing file is no error for the caller: it gives the default record, and so does a
    // directory path.
    QCOMPARE(flash::readLoaderSettingsFile(dir.filePath(QStringLiteral("absent.ini"))),
             LoaderSettings{});
    QCOMPARE(flash::readLoaderSettingsFile(dir.path()), LoaderSettings{});
}

void TestSettings::textEncodings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<LoaderSettings>("expected");

    const QByteArray plain = fullFile("\r\n");
    QTest::newRow("UTF-8 byte-order mark skipped") << ("\xEF\xBB\xBF" + plain) << fullRecord();
    // The three bytes become part of the label of the second setting line, which has no influence
    // on the result. The literal is split because the "Ba" of "Baud" would be taken as hex digits.
    QTest::newRow("a mark later in the file is text")
        << QByteArray("Port=3\n\xEF\xBB\xBF"
                      "Baud=9600\n")
        << LoaderSettings{.configuredPort = 3, .baud = 9600};
    // Once the mark is skipped nothing is left, so the result is that of an empty file.
    QTest::newRow("mark on its own") << QByteArray("\xEF\xBB\xBF") << LoaderSettings{};
    // Only the start of a mark: the bytes are the first setting line's label.
    QTest::newRow("two bytes of a mark") << QByteArray("\xEF\xBB=4\nBaud=9600\n")
                                         << LoaderSettings{.configuredPort = 4, .baud = 9600};
    // The length 10 is passed because the text contains zero bytes, at which the constructor would
    // otherwise stop. The literal is split so that "\0" and "2" do not merge into one octal
    // escape. Only the utf16 flag is set; "P=2" is not taken as a port.
    QTest::newRow("UTF-16 little endian") << QByteArray("\xFF\xFEP\0=\0"
                                                        "2\0\n\0",
                                                        10)
                                          << LoaderSettings{.utf16 = true};
    QTest::newRow("UTF-16 big endian") << QByteArray("\xFE\xFF\0P\0=\0"
                                                     "2\0\n",
                                                     10)
                                       << LoaderSettings{.utf16 = true};
    // The mark needs both bytes. Here FF is followed by '=', so it is simply the label of position
    // 1.
    QTest::newRow("a first byte FF alone is text")
        << QByteArray("\xFF=5\n") << LoaderSettings{.configuredPort = 5};
}

void TestSettings::textEncodings() {
    QFETCH(QByteArray, file);
    QFETCH(LoaderSettings, expected);
    QCOMPARE(flash::parseLoaderSettings(file), expected);

    // The same bytes delivered one at a time: a mark split across reads is still a mark.
    class Trickle : public QIODevice {
    public:
        explicit Trickle(QByteArray bytes) : bytes_(std::move(bytes)) { open(ReadOnly); }
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char* data, qint64 max) override {
            // At the end of the data the answer is -1, which QIODevice treats as the end of the
            // stream; 0 would only mean that nothing is available at the moment.
            if (at_ >= bytes_.size() || max <= 0)
                return at_ >= bytes_.size() ? -1 : 0;
            data[0] = bytes_[at_++];
            return 1;
        }
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        QByteArray bytes_;
        qsizetype at_ = 0;
    };
    Trickle trickle(file);
    // Must equal the result of the in-memory parse above, although each read delivers a single
    // byte.
    QCOMPARE(flash::readLoaderSettings(trickle), expected);
}

void TestSettings::onlyARegularFileIsRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a writer") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("dir");
    QTest::newRow("character device") << QStringLiteral("device");
    QTest::newRow("symlink to a device") << QStringLiteral("link");
    QTest::newRow("symlink to a regular file") << QStringLiteral("good-link");
}

void TestSettings::onlyARegularFileIsRead() {
    // None of these may hang or be read forever; a symlink to a regular file is that file.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("LoaderDefault.ini"));
    // mkfifo() takes a native byte path, so the name is converted with the encoding Qt uses for
    // file names.
    const QByteArray name = QFile::encodeName(path);
    // Stays at the defaults for every kind except the link to a regular file, which alone yields a
    // port.
    LoaderSettings expected;
    if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("device")) {
        // This device delivers zero bytes without end, so a reader waiting for a line end or the
        // end of the file would never finish.
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("link")) {
        // The path has the usual settings name, but its target is an endless device, so it is the
        // target that has to be judged and not the link.
        QVERIFY(QFile::link(QStringLiteral("/dev/urandom"), path));
    } else {
        QFile real(dir.filePath(QStringLiteral("real.ini")));
        QVERIFY(real.open(QIODevice::WriteOnly));
        real.write("Port=2\n");
        // The content must be on disk before the path is read through the link.
        real.close();
        QVERIFY(QFile::link(real.fileName(), path));
        expected.configuredPort = 2;
    }
    QCOMPARE(flash::readLoaderSettingsFile(path), expected);
}

void TestSettings::arbitraryBytes() {
    // Any bytes give a record; the sanitizer builds watch this for memory faults.
    QRandomGenerator random(2024);
    // The bytes that steer the parser: separators, line ends, Ctrl-Z, spaces, signs and digits.
    // Purely random bytes would seldom form setting lines.
    const QByteArray alphabet("=;[ \r\n\x1a\t0123456789aAbZ-+#");
    // The generator has a fixed seed, so every run tries the same 3000 inputs and a failure can be
    // repeated.
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 699, which covers empty input and lines beyond the limit of 299.
        QByteArray bytes(random.bounded(700), '\0');
        for (char& c : bytes) {
            // About one byte in four is drawn from the full range of values, the others from the
            // alphabet.
            c = random.bounded(4) == 0 ? char(random.bounded(256))
                                       : alphabet.at(random.bounded(alphabet.size()));
        }
        const LoaderSettings parsed = flash::parseLoaderSettings(bytes);
        // Only position 2 is judged as a baud rate, so a file can add at most one invalid line.
        QVERIFY(parsed.invalidBaudLines <= 1);
        // At most 18 characters of text plus the CR, and the CR is there whenever a command is
        // set.
        if (parsed.loaderCommand)
            QVERIFY(parsed.loaderCommand->size() <= 19 && parsed.loaderCommand->endsWith('\r'));
        if (parsed.automaticScript)
            QVERIFY(parsed.automaticScript->size() <= 199);
        if (parsed.uploadWord)
            QVERIFY(parsed.uploadWord->size() <= 19);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
