// Tests of flash-unit-sim's options, one by one: where a good value goes, and what a bad value, a
// missing value or a value given to a switch is told.
#include "UnitSimTest.h"

#include "sim/UnitOptions.h"

#include <QStringList>
#include <QTest>

using flash::sim::SimOptions;

namespace {

// Line ends made visible, for a comparison that shows them.
QString visible(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace('\r', QStringLiteral("\\r"));
    shown.replace('\n', QStringLiteral("\\n"));
    return shown;
}

// Keeps the order and any duplicates: {"X", "Y Z"} gives "X,Y Z", and an empty list gives an empty
// string.
QString joined(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) {
        list << visible(text);
    }
    return list.join(',');
}

QString number(const std::optional<std::uint64_t>& value) {
    // Keeps "not given" apart from a given 0, which is a valid value for options such as
    // --stall-after.
    return value ? QString::number(*value) : QStringLiteral("none");
}

// Every field of `options` that is not as in the defaults, "name=value;...", in a fixed order.
QString changes(const SimOptions& options) {
    // The defaults come from a fresh SimOptions rather than from a copy written out here, so a
    // changed default needs no edit in this function. A field that is not listed below goes
    // unnoticed when an option sets it by mistake, so a new field needs its own line. The order of
    // the lines is the order the expected texts must follow.
    const SimOptions plain;
    const flash::sim::UnitConfig& unit = options.unit;
    const flash::sim::UnitConfig& was = plain.unit;
    QStringList list;
    // `value` is worked out before the call, even when nothing changed. Texts made from optional
    // fields must therefore cope with an empty one, as value_or(0) and `address` do below.
    const auto note = [&list](bool changed, const char* name, const QString& value) {
        if (changed) {
            list << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
        }
    };
    // Lists a bare name when the switch is set, without comparing it to the defaults. A switch
    // that was on by default would show up in every row, first of all in "nothing".
    const auto flag = [&list](bool set, const char* name) {
        if (set) {
            list << QLatin1String(name);
        }
    };
    note(unit.prompt != was.prompt, "prompt", QChar(unit.prompt));
    note(unit.loaderPrompt != was.loaderPrompt, "loaderPrompt", QChar(unit.loaderPrompt));
    note(unit.loaderCommand != was.loaderCommand, "loaderCommand", visible(unit.loaderCommand));
    // '>' parts text and answer because an answer may itself contain '=': the argument X=a=b is
    // shown as X>a=b.
    QStringList replies;
    for (const flash::sim::Reply& reply : unit.replies) {
        replies << visible(reply.text) + '>' + visible(reply.answer);
    }
    note(!replies.isEmpty(), "replies", replies.join(','));
    note(unit.word != was.word, "word", visible(unit.word));
    flag(unit.silent, "silent");
    flag(unit.noLoader, "noLoader");
    note(unit.stallAfter != was.stallAfter, "stallAfter", number(unit.stallAfter));
    note(unit.hangupAfter != was.hangupAfter, "hangupAfter", number(unit.hangupAfter));
    flag(unit.noPromptAfterUpload, "noPromptAfterUpload");
    note(unit.floodBytes != was.floodBytes, "floodBytes", QString::number(unit.floodBytes));
    note(unit.hangupAfterCommands != was.hangupAfterCommands, "hangupAfterCommands",
         number(unit.hangupAfterCommands));
    flag(unit.hangupBeforePrompt, "hangupBeforePrompt");
    note(!unit.hangupOn.empty(), "hangupOn", joined(unit.hangupOn));
    note(unit.resetAfter != was.resetAfter, "resetAfter", number(unit.resetAfter));
    note(unit.banner != was.banner, "banner", visible(unit.banner));
    note(!unit.rebootOn.empty(), "rebootOn", joined(unit.rebootOn));
    note(unit.bootMs != was.bootMs, "bootMs", QString::number(unit.bootMs));
    note(unit.bootRom != was.bootRom, "bootRom", visible(unit.bootRom));
    note(unit.bootRomMs != was.bootRomMs, "bootRomMs", QString::number(unit.bootRomMs));
    flag(unit.rejectChecksum, "rejectChecksum");
    note(unit.statusQuery != was.statusQuery, "statusQuery", visible(unit.statusQuery));
    note(unit.uploadsBefore != was.uploadsBefore, "uploadsBefore",
         QString::number(unit.uploadsBefore));
    note(options.linkPath != plain.linkPath, "linkPath", visible(options.linkPath));
    note(options.outDir != plain.outDir, "outDir", visible(options.outDir));
    note(options.baud != plain.baud, "baud", QString::number(options.baud));
    note(options.programMs != plain.programMs, "programMs", QString::number(options.programMs));
    flag(options.help, "help");
    note(options.appearAfterMs != plain.appearAfterMs, "appearAfterMs",
         QString::number(options.appearAfterMs));
    // Tests for presence instead of comparing values, so that a given 0 is still listed as
    // leaveAfterUploadMs=0.
    note(options.leaveAfterUploadMs.has_value(), "leaveAfterUploadMs",
         QString::number(options.leaveAfterUploadMs.value_or(0)));
    note(options.units != plain.units, "units", QString::number(options.units));
    note(options.comeBackAfterMs != plain.comeBackAfterMs, "comeBackAfterMs",
         QString::number(options.comeBackAfterMs));
    flag(options.fixedLine, "fixedLine");
    note(options.serialQuery != plain.serialQuery, "serialQuery", visible(options.serialQuery));
    note(options.firstSerial != plain.firstSerial, "firstSerial", visible(options.firstSerial));
    note(options.faultyEvery != plain.faultyEvery, "faultyEvery",
         QString::number(options.faultyEvery));
    flag(options.fixturePlay, "fixturePlay");
    const flash::sim::NetOptions& net = options.net;
    // A comma parts host and port because an IPv6 host contains colons: [::1]:65535 is shown as
    // "::1,65535". An absent address gives an empty string, which `note` then leaves out.
    const auto address = [](const std::optional<flash::sim::ListenAddress>& listen) {
        return listen ? QStringLiteral("%1,%2")
                            .arg(QString::fromStdString(listen->host))
                            .arg(listen->port)
                      : QString();
    };
    note(net.rfc2217.has_value(), "rfc2217", address(net.rfc2217));
    note(net.tcp.has_value(), "tcp", address(net.tcp));
    flag(net.dtrResets, "dtrResets");
    flag(net.breakEntersLoader, "breakEntersLoader");
    note(!net.lineLogPath.empty(), "lineLog", visible(net.lineLogPath));
    QStringList refused;
    for (const std::uint32_t baud : net.refusedBauds) {
        refused << QString::number(baud);
    }
    note(!refused.isEmpty(), "refusedBauds", refused.join(','));
    // Presence of the byte count decides for both numbers, so 0:3600000 is listed as
    // suspend=0,3600000. The time alone would not be noticed.
    note(net.suspendAfter.has_value(), "suspend",
         number(net.suspendAfter) + ',' + QString::number(net.suspendMs));
    // Changes are parted by ';' and the items within one change by ',', as in "replies=A>3,B>2" or
    // "word=B;bootMs=2".
    return list.join(';');
}

flash::sim::ParseResult parse(const QStringList& args) {
    // parseOptions gets the options alone, with no program name in front.
    std::vector<std::string> list;
    for (const QString& arg : args) {
        list.push_back(arg.toStdString());
    }
    return flash::sim::parseOptions(list);
}

} // namespace

void TestUnitSim::optionsStoreTheirValues_data() {
    // Each row gives the arguments and the text that `changes` must return for them. As that text
    // names every listed field that differs from its default, a row also fails when an option
    // touches a second field. Values come both as "--name value" and as "--name=value", so both
    // forms are covered.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stored");
    // An empty text means that parsing no arguments gives exactly the defaults.
    QTest::newRow("nothing") << QStringList{} << "";
    QTest::newRow("prompt") << QStringList{"--prompt", "$"} << "prompt=$";
    QTest::newRow("loader prompt") << QStringList{"--loader-prompt=%"} << "loaderPrompt=%";
    QTest::newRow("loader command") << QStringList{"--loader-cmd", "BOOT"} << "loaderCommand=BOOT";
    // ^M^J in an answer is stored as a real CR and LF. Only the first '=' splits the argument, so
    // X=a=b is text X with answer a=b.
    QTest::newRow("reply") << QStringList{"--reply", "VER=1.0^M^J", "--reply=X=a=b"}
                           << "replies=VER>1.0\\r\\n,X>a=b";
    // A repeated text replaces the earlier answer in its old place: A=1, B=2, A=3 leaves A>3
    // before B>2, with no second A.
    QTest::newRow("the last reply wins")
        << QStringList{"--reply", "A=1", "--reply", "B=2", "--reply", "A=3"} << "replies=A>3,B>2";
    QTest::newRow("reply with no answer") << QStringList{"--reply", "A="} << "replies=A>";
    QTest::newRow("word") << QStringList{"--word", "WR"} << "word=WR";
    QTest::newRow("out") << QStringList{"--out", "/tmp/images"} << "outDir=/tmp/images";
    QTest::newRow("link") << QStringList{"--link=/tmp/unit"} << "linkPath=/tmp/unit";
    QTest::newRow("baud") << QStringList{"--baud", "9600"} << "baud=9600";
    // The highest rate accepted; the next number, 100000001, is among the rejected rows.
    QTest::newRow("baud at most") << QStringList{"--baud", "100000000"} << "baud=100000000";
    QTest::newRow("program time 0") << QStringList{"--program-ms", "0"} << "programMs=0";
    QTest::newRow("program time at most")
        << QStringList{"--program-ms", "3600000"} << "programMs=3600000";
    // 0 must be stored as a value and not be taken for "not given", which `number` would show as
    // none.
    QTest::newRow("stall after 0") << QStringList{"--stall-after", "0"} << "stallAfter=0";
    QTest::newRow("hang up after") << QStringList{"--hangup-after", "12"} << "hangupAfter=12";
    QTest::newRow("hang up after commands")
        << QStringList{"--hangup-after-commands", "1"} << "hangupAfterCommands=1";
    QTest::newRow("hang up on") << QStringList{"--hangup-on", "X", "--hangup-on", "Y Z"}
                                << "hangupOn=X,Y Z";
    QTest::newRow("reset after") << QStringList{"--reset-after", "5"} << "resetAfter=5";
    // An empty banner is valid and differs from the default one, so it is listed with nothing
    // after the '='. Commands and paths, by contrast, refuse an empty value.
    QTest::newRow("empty banner") << QStringList{"--banner="} << "banner=";
    // Unlike replies, these commands are simply collected: the same one given twice is kept twice.
    QTest::newRow("reboot on") << QStringList{"--reboot-on", "R", "--reboot-on", "R"}
                               << "rebootOn=R,R";
    QTest::newRow("boot time") << QStringList{"--boot-ms", "3600000"} << "bootMs=3600000";
    QTest::newRow("boot ROM") << QStringList{"--boot-rom", "Boot ROM #"} << "bootRom=Boot ROM #";
    QTest::newRow("boot ROM time") << QStringList{"--boot-rom-ms", "0"} << "bootRomMs=0";
    // The longest number accepted has 19 digits. The rejected rows hold one of 20 digits,
    // 10000000000000000000, although that would still fit into 64 unsigned bits.
    QTest::newRow("flood") << QStringList{"--flood", "9999999999999999999"}
                           << "floodBytes=9999999999999999999";
    QTest::newRow("upload status") << QStringList{"--upload-status", "ST?"} << "statusQuery=ST?";
    // From here on, some options also set fixturePlay, which must appear next to the option's own
    // field.
    QTest::newRow("appear after") << QStringList{"--appear-after", "10"}
                                  << "appearAfterMs=10;fixturePlay";
    // fixturePlay follows from the option being given, even when its value is 0.
    QTest::newRow("come back after")
        << QStringList{"--come-back-after", "0"} << "comeBackAfterMs=0;fixturePlay";
    QTest::newRow("leave after upload")
        << QStringList{"--leave-after-upload", "0"} << "leaveAfterUploadMs=0;fixturePlay";
    QTest::newRow("no end of units") << QStringList{"--units", "0"} << "units=0;fixturePlay";
    QTest::newRow("faulty every") << QStringList{"--faulty-every", "2"}
                                  << "faultyEvery=2;fixturePlay";
    // One argument fills two fields. The text before '=' is the query and the rest is the first
    // serial, which keeps its leading zeros.
    QTest::newRow("serial") << QStringList{"--serial", "SN?=SN0001"}
                            << "serialQuery=SN?;firstSerial=SN0001;fixturePlay";
    // The expected names stand in the order of `changes`, not in that of the arguments.
    // --bad-checksum is stored as rejectChecksum.
    QTest::newRow("switches")
        << QStringList{"--silent", "--no-loader", "--no-prompt-after-upload",
                       "--hangup-before-prompt", "--bad-checksum"}
        << "silent;noLoader;noPromptAfterUpload;hangupBeforePrompt;rejectChecksum";
    QTest::newRow("fixed line") << QStringList{"--fixed-line"} << "fixedLine;fixturePlay";
    QTest::newRow("listen on a port")
        << QStringList{"--listen-rfc2217", "7001"} << "rfc2217=127.0.0.1,7001";
    QTest::newRow("listen on a host's free port")
        << QStringList{"--listen-tcp=0.0.0.0:0"} << "tcp=0.0.0.0,0";
    // The brackets keep the host's colons apart from the one before the port, and they are not
    // stored. 65535 is the highest port accepted.
    QTest::newRow("listen on IPv6")
        << QStringList{"--listen-tcp", "[::1]:65535"} << "tcp=::1,65535";
    QTest::newRow("listen on a name")
        << QStringList{"--listen-rfc2217", "localhost:1"} << "rfc2217=localhost,1";
    QTest::newRow("control lines and their log")
        << QStringList{"--dtr-resets", "--break-enters-loader", "--line-log", "/tmp/line.log"}
        << "dtrResets;breakEntersLoader;lineLog=/tmp/line.log";
    // Refused rates add up in the order given, where a repeated --baud would not.
    QTest::newRow("refused rates")
        << QStringList{"--refuse-baud", "57600", "--refuse-baud=300"} << "refusedBauds=57600,300";
    // Both numbers at an edge: no bytes at all, and the longest time allowed.
    QTest::newRow("suspend") << QStringList{"--suspend-after", "0:3600000"} << "suspend=0,3600000";
    QTest::newRow("help") << QStringList{"--help"} << "help";
    QTest::newRow("short help") << QStringList{"-h"} << "help";
    // An option with a single value may be repeated, in either form, and the later value replaces
    // the earlier one without an error.
    QTest::newRow("the last value wins")
        << QStringList{"--word", "A", "--word=B", "--boot-ms", "1", "--boot-ms", "2"}
        << "word=B;bootMs=2";
    // An option that needs a value takes the next argument whatever it looks like. Here --silent
    // becomes the command and the switch stays off.
    QTest::newRow("a value that looks like an option")
        << QStringList{"--loader-cmd", "--silent"} << "loaderCommand=--silent";
}

void TestUnitSim::optionsStoreTheirValues() {
    QFETCH(QStringList, args);
    QFETCH(QString, stored);
    const flash::sim::ParseResult parsed = parse(args);
    // `options` is empty when parsing failed, so this check must come before the dereference
    // below. It shows the parser's error when a row fails.
    QVERIFY2(parsed.options, parsed.error.c_str());
    QCOMPARE(changes(*parsed.options), stored);
    QVERIFY(parsed.error.empty());
}

void TestUnitSim::optionsRejectBadValues_data() {
    // Each row gives arguments that must be refused and the whole error text, compared to the
    // letter. A changed wording in the parser therefore needs the same change here. Reasons used
    // by more than one row are kept in the constants below.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    const QString printable = QStringLiteral("expects one printable character");
    const QString command = QStringLiteral("expects a non-empty command without CR/LF");
    const QString count = QStringLiteral("expects a non-negative decimal number");
    const QString positive = QStringLiteral("expects a positive decimal number");
    const QString ms = QStringLiteral("expects milliseconds from 0 to 3600000");
    const QString text = QStringLiteral("expects a text without CR/LF");
    // %1 is the value as it was given, %2 the option and %3 the reason. For "--prompt ab" this
    // gives: bad value 'ab' for --prompt: expects one printable character.
    const QString bad = QStringLiteral("bad value '%1' for %2: %3");
    QTest::newRow("two-char prompt")
        << QStringList{"--prompt", "ab"} << bad.arg("ab", "--prompt", printable);
    // A blank does not count as printable here, although it is a single character.
    QTest::newRow("blank prompt") << QStringList{"--prompt", " "}
                                  << bad.arg(" ", "--prompt", printable);
    QTest::newRow("empty loader prompt")
        << QStringList{"--loader-prompt="} << bad.arg("", "--loader-prompt", printable);
    QTest::newRow("loader command with CR")
        << QStringList{"--loader-cmd", "A\rB"} << bad.arg("A\rB", "--loader-cmd", command);
    QTest::newRow("empty loader command")
        << QStringList{"--loader-cmd", ""} << bad.arg("", "--loader-cmd", command);
    // Only TEXT is held to these rules. The answer may be empty or contain line ends, as the
    // accepted rows "A=" and "VER=1.0^M^J" show.
    const QString reply = QStringLiteral("expects TEXT=ANSWER with a non-empty TEXT");
    QTest::newRow("reply without =")
        << QStringList{"--reply", "VER"} << bad.arg("VER", "--reply", reply);
    QTest::newRow("reply to nothing")
        << QStringList{"--reply", "=x"} << bad.arg("=x", "--reply", reply);
    QTest::newRow("reply to a line end")
        << QStringList{"--reply", "A\nB=x"} << bad.arg("A\nB=x", "--reply", reply);
    const QString word = QStringLiteral("expects a non-empty word without blanks");
    QTest::newRow("word with a blank")
        << QStringList{"--word", "a b"} << bad.arg("a b", "--word", word);
    QTest::newRow("empty word") << QStringList{"--word="} << bad.arg("", "--word", word);
    QTest::newRow("empty out") << QStringList{"--out="}
                               << bad.arg("", "--out", QStringLiteral("expects a directory"));
    QTest::newRow("empty link") << QStringList{"--link", ""}
                                << bad.arg("", "--link", QStringLiteral("expects a path"));
    // --baud and --refuse-baud share this range and its wording, so both refuse 0.
    const QString baud = QStringLiteral("expects a baud rate from 1 to 100000000");
    QTest::newRow("baud 0") << QStringList{"--baud", "0"} << bad.arg("0", "--baud", baud);
    QTest::newRow("baud too high")
        << QStringList{"--baud", "100000001"} << bad.arg("100000001", "--baud", baud);
    QTest::newRow("baud in words")
        << QStringList{"--baud", "fast"} << bad.arg("fast", "--baud", baud);
    QTest::newRow("program time too long")
        << QStringList{"--program-ms", "3600001"} << bad.arg("3600001", "--program-ms", ms);
    // "-1" is taken as the value in spite of its dash, so the error is about the number and not
    // about an unknown option.
    QTest::newRow("negative stall")
        << QStringList{"--stall-after", "-1"} << bad.arg("-1", "--stall-after", count);
    QTest::newRow("hang up after a word")
        << QStringList{"--hangup-after", "x"} << bad.arg("x", "--hangup-after", count);
    QTest::newRow("reset after 20 digits")
        << QStringList{"--reset-after", "10000000000000000000"}
        << bad.arg("10000000000000000000", "--reset-after", count);
    // 0 is refused here, while --stall-after accepts it; hence the separate reason that asks for a
    // positive number.
    QTest::newRow("hang up after 0 commands") << QStringList{"--hangup-after-commands", "0"}
                                              << bad.arg("0", "--hangup-after-commands", positive);
    QTest::newRow("hang up on nothing")
        << QStringList{"--hangup-on="} << bad.arg("", "--hangup-on", command);
    QTest::newRow("reboot on a line end")
        << QStringList{"--reboot-on", "a\n"} << bad.arg("a\n", "--reboot-on", command);
    QTest::newRow("upload status of nothing")
        << QStringList{"--upload-status="} << bad.arg("", "--upload-status", command);
    QTest::newRow("banner with a line end")
        << QStringList{"--banner", "a\rb"} << bad.arg("a\rb", "--banner", text);
    // The error quotes the argument as typed, with ^M still as two characters.
    QTest::newRow("boot ROM text with a line end")
        << QStringList{"--boot-rom", "a^Mb\n"} << bad.arg("a^Mb\n", "--boot-rom", text);
    // The number must fill the whole value: "1s" is refused and not read as 1.
    QTest::newRow("boot time with a unit")
        << QStringList{"--boot-ms", "1s"} << bad.arg("1s", "--boot-ms", ms);
    QTest::newRow("boot ROM time too long")
        << QStringList{"--boot-rom-ms", "3600001"} << bad.arg("3600001", "--boot-rom-ms", ms);
    QTest::newRow("negative flood") << QStringList{"--flood=-1"} << bad.arg("-1", "--flood", count);
    QTest::newRow("delay with a unit")
        << QStringList{"--appear-after", "5s"} << bad.arg("5s", "--appear-after", ms);
    QTest::newRow("negative come-back")
        << QStringList{"--come-back-after", "-1"} << bad.arg("-1", "--come-back-after", ms);
    QTest::newRow("leave after a word")
        << QStringList{"--leave-after-upload", "x"} << bad.arg("x", "--leave-after-upload", ms);
    // --units has a reason of its own because 0 is valid and means that the units never end.
    QTest::newRow("units in words")
        << QStringList{"--units", "x"}
        << bad.arg("x", "--units",
                   QStringLiteral("expects a non-negative decimal number (0: no end)"));
    QTest::newRow("every 0th unit faulty")
        << QStringList{"--faulty-every", "0"} << bad.arg("0", "--faulty-every", positive);
    // The rows below each break one part of the rule: no number at the end, no '=', no TEXT,
    // nothing after '=', and a line end in TEXT.
    const QString serial =
        QStringLiteral("expects TEXT=FIRST with FIRST ending in a decimal number");
    QTest::newRow("serial without a number")
        << QStringList{"--serial", "SN=ABC"} << bad.arg("SN=ABC", "--serial", serial);
    QTest::newRow("serial without a query")
        << QStringList{"--serial", "SN0001"} << bad.arg("SN0001", "--serial", serial);
    QTest::newRow("serial to nothing")
        << QStringList{"--serial", "=1"} << bad.arg("=1", "--serial", serial);
    QTest::newRow("serial with no first")
        << QStringList{"--serial", "SN="} << bad.arg("SN=", "--serial", serial);
    QTest::newRow("serial with a line end")
        << QStringList{"--serial", "S\rN=1"} << bad.arg("S\rN=1", "--serial", serial);
    // The host may be left out together with its colon, as in "7001", but ":7001" with an empty
    // host is refused, and so is "localhost:" without a port.
    const QString listen = QStringLiteral("expects [HOST:]PORT with PORT from 0 to 65535");
    QTest::newRow("port too high")
        << QStringList{"--listen-tcp", "65536"} << bad.arg("65536", "--listen-tcp", listen);
    QTest::newRow("no port") << QStringList{"--listen-rfc2217", "localhost:"}
                             << bad.arg("localhost:", "--listen-rfc2217", listen);
    QTest::newRow("no host") << QStringList{"--listen-tcp", ":7001"}
                             << bad.arg(":7001", "--listen-tcp", listen);
    QTest::newRow("empty line log") << QStringList{"--line-log="}
                                    << bad.arg("", "--line-log", QStringLiteral("expects a path"));
    QTest::newRow("refuse rate 0")
        << QStringList{"--refuse-baud", "0"} << bad.arg("0", "--refuse-baud", baud);
    // Both parts are required: "100" has no time, and 3600001 is one millisecond above the limit.
    const QString suspend = QStringLiteral("expects BYTES:MS, MS from 0 to 3600000");
    QTest::newRow("suspend without time")
        << QStringList{"--suspend-after", "100"} << bad.arg("100", "--suspend-after", suspend);
    QTest::newRow("suspend too long") << QStringList{"--suspend-after", "1:3600001"}
                                      << bad.arg("1:3600001", "--suspend-after", suspend);
    QTest::newRow("dtr resets with a value")
        << QStringList{"--dtr-resets=1"} << "option --dtr-resets takes no value";
    // An unknown option is quoted whole, with any "=value" after it. A known switch that is given
    // a value is named without it.
    QTest::newRow("unknown") << QStringList{"--bogus"} << "unknown option '--bogus'";
    QTest::newRow("unknown with a value")
        << QStringList{"--bogus=1"} << "unknown option '--bogus=1'";
    QTest::newRow("unknown short") << QStringList{"-x"} << "unknown option '-x'";
    // Only the long --help is recognised with a value attached and told that it takes none; "-h=1"
    // counts as unknown.
    QTest::newRow("short help with a value") << QStringList{"-h=1"} << "unknown option '-h=1'";
    QTest::newRow("only dashes") << QStringList{"--=x"} << "unknown option '--=x'";
    QTest::newRow("no dashes") << QStringList{"silent"} << "unknown option 'silent'";
    QTest::newRow("switch with a value")
        << QStringList{"--silent=1"} << "option --silent takes no value";
    // An empty value after '=' is still a value, so "--help=" is refused like "--silent=1".
    QTest::newRow("help with an empty value")
        << QStringList{"--help="} << "option --help takes no value";
    QTest::newRow("fixed line with a value")
        << QStringList{"--fixed-line=yes"} << "option --fixed-line takes no value";
    // Nothing follows --stall-after, so there is no argument to take as its value. The valid
    // --silent before it does not change the result.
    QTest::newRow("missing value")
        << QStringList{"--silent", "--stall-after"} << "option --stall-after needs a value";
    // --silent is taken as the value of --prompt, as in the accepted --loader-cmd row, and then
    // fails because it is longer than one character.
    QTest::newRow("an option taken as the value")
        << QStringList{"--prompt", "--silent"} << bad.arg("--silent", "--prompt", printable);
    // Faults are told in the order of the arguments, and only the first: --bogus is not mentioned.
    QTest::newRow("the first fault counts")
        << QStringList{"--prompt", "ab", "--bogus"} << bad.arg("ab", "--prompt", printable);
    // Good options before a fault do not save the result: the test below requires `options` to be
    // empty for this row too.
    QTest::newRow("a fault after good options")
        << QStringList{"--units", "3", "--serial", "SN=1", "--faulty-every", "0"}
        << bad.arg("0", "--faulty-every", positive);
}

void TestUnitSim::optionsRejectBadValues() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const flash::sim::ParseResult parsed = parse(args);
    // A failed parse must hand back no options at all, so a caller cannot go on with a half-filled
    // set.
    QVERIFY(!parsed.options);
    QCOMPARE(QString::fromStdString(parsed.error), error);
}
