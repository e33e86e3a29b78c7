/*
 * Turns the argument list into a CliOptions value, or into one with a usage error, without
 * printing or exiting. One shared parser holds the option table and serves both the parsing and
 * the help text. parseCliOptions copies the plain switches first, then runs the readers in a fixed
 * order and stops at the first fault, so o.error holds the fault that comes first in that order.
 * readScripts comes last because its rules look at fields the earlier readers fill. unitRunOptions
 * goes the other way and writes parsed options back as arguments for the run of each unit.
 */
#include "cli/CliOptions.h"

#include "core/NetworkAddress.h"
#include "core/Numbers.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace flash::cli {

namespace {

// The line rates written out: "1200, 2400, ... 57600<lastJoin>115200".
QString rateList(const QString& lastJoin) {
    // The last rate is taken off the list so that it can get its own joining text: the help passes
    // " or ", the fault text of --baud passes ", ". takeLast() needs at least one rate in
    // kLineRates.
    QStringList rates;
    for (const int rate : kLineRates)
        rates << QString::number(rate);
    const QString last = rates.takeLast();
    return rates.join(QStringLiteral(", ")) + lastJoin + last;
}

// The parser is built on first use and kept, so usageText() shows the full option table whether or
// not anything was parsed before. Later calls return the same object, and with it the result of
// the latest parse.
QCommandLineParser& parser() {
    static QCommandLineParser p;
    static bool ready = false;
    // The options are added once only; QCommandLineParser refuses a name it already has.
    if (!ready) {
        ready = true;
        const auto add = [](const QCommandLineOption& option) { p.addOption(option); };
        p.setApplicationDescription(
            QStringLiteral("Runs a Flash Loader script (.sld) against the unit on a serial port."));
        add({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help.")});
        add({QStringLiteral("version"), QStringLiteral("Shows the version.")});
        add({QStringLiteral("probe"),
             QStringLiteral("Only looks for the unit (the given port, else the configured "
                            "port, COM1 and COM2); exit status 0 when found, 3 when "
                            "not.")});
        add({QStringLiteral("list-ports"),
             QStringLiteral("Lists the serial devices and the COM numbers that reach "
                            "them, then exits.")});
        add({QStringLiteral("port"),
             QStringLiteral("The only serial device to use, as COMn of --com (else the "
                            "configured port, else COM1); no other port is tried. "
                            "A serial device server's port: rfc2217://HOST:PORT or "
                            "socket://HOST:PORT. "
                            "Given more than once: the script runs against every unit "
                            "at once, one process each, with a summary at the end."),
             QStringLiteral("DEVICE")});
        add({QStringLiteral("station"),
             QStringLiteral("A production line's station: on every port, waits for a unit "
                            "(its device is there and it answers a carriage return), runs "
                            "the script on it, shows the verdict, waits until the unit has "
                            "gone and then for the next, until SIGINT or SIGTERM; then "
                            "prints the tally. Exit status 0 when no unit failed, else "
                            "1.")});
        add({QStringLiteral("com"),
             QStringLiteral("The only port to use, COMn (see FLASHLOADER_COMn); no other "
                            "port is tried. Without --port and --com: the settings "
                            "file's port, then COM1 and COM2."),
             QStringLiteral("N")});
        add({QStringLiteral("baud"),
             QStringLiteral("Line rate: %1.").arg(rateList(QStringLiteral(" or "))),
             QStringLiteral("RATE")});
        add({QStringLiteral("log"),
             QStringLiteral("Appends a record of the run to FILE: one JSON object per "
                            "line for each status text, message, upload, progress "
                            "tenth and the result."),
             QStringLiteral("FILE")});
        add({QStringLiteral("show-traffic"),
             QStringLiteral("Shows what the unit sends; control characters other than "
                            "CR, LF and TAB are escaped.")});
        add({QStringLiteral("trace"),
             QStringLiteral("Shows what the loader does: each script line run, each text "
                            "sent, each prompt wait and when its prompt came, the reply "
                            "kept for _CE/_CS and each comparison with its outcome.")});
        add({QStringLiteral("check"),
             QStringLiteral("Checks the scripts without a port and prints what it finds "
                            "as FILE:LINE:COLUMN: error|warning|note: text; exit status "
                            "1 when there is an error.")});
        add({QStringLiteral("werror"), QStringLiteral("With --check: warnings count as errors.")});
        p.addPositionalArgument(
            QStringLiteral("SCRIPT.sld"),
            QStringLiteral("The script to run (with --check: the scripts to check)."));
    }
    return p;
}

// --check takes scripts (any number) and --werror, and nothing that needs a port.
void checkOptions(const QCommandLineParser& p, CliOptions& o) {
    // Reached with --check, with --werror or with both, so --werror alone has to be turned down
    // here.
    o.check = p.isSet(QStringLiteral("check"));
    o.werror = p.isSet(QStringLiteral("werror"));
    if (!o.check) {
        o.error = QStringLiteral("--werror goes with --check");
        return;
    }
    // Refuses by exclusion: an option added to the table later is refused with --check until it is
    // named here. The message tells the first stray option only.
    for (const QString& name : p.optionNames()) {
        if (name != QLatin1String("check") && name != QLatin1String("werror")) {
            o.error = QStringLiteral("--check takes scripts and --werror only, not --%1").arg(name);
            return;
        }
    }
    // Every positional argument is a script here, while a run accepts just one; o.script stays
    // empty.
    o.checkScripts = p.positionalArguments();
    if (o.checkScripts.isEmpty())
        o.error = QStringLiteral("no script given");
}

// The readers of the options, in the order their faults are told: each sets o.error and returns
// false on a fault.

void readSwitches(const QCommandLineParser& p, CliOptions& o) {
    o.help = p.isSet(QStringLiteral("help"));
    o.version = p.isSet(QStringLiteral("version"));
    o.probe = p.isSet(QStringLiteral("probe"));
    o.listPorts = p.isSet(QStringLiteral("list-ports"));
    o.showTraffic = p.isSet(QStringLiteral("show-traffic"));
    o.trace = p.isSet(QStringLiteral("trace"));
    o.station = p.isSet(QStringLiteral("station"));
}

bool readPorts(const QCommandLineParser& p, CliOptions& o) {
    o.ports = p.values(QStringLiteral("port"));
    o.port = o.ports.value(0);
    // An empty value, as in --port "", would otherwise look like no port given once it is in
    // o.port.
    if (o.ports.contains(QString())) {
        o.error = QStringLiteral("--port needs a device");
        return false;
    }
    // removeDuplicates() returns how many entries it dropped, and any drop is a fault, so the
    // shortened list is never used for a run. The comparison is by text: two spellings of one
    // device pass here.
    if (o.ports.size() > 1 && o.ports.removeDuplicates() > 0) {
        o.error = QStringLiteral("the same --port is given twice");
        return false;
    }
    // A network port's name is looked at now; a device path only when it is opened.
    for (const QString& port : std::as_const(o.ports)) {
        // Parsed only for the verdict: the address is thrown away, and parseNetworkAddress is
        // handed o.error for its reason.
        if (isNetworkPort(port) && !parseNetworkAddress(port, &o.error))
            return false;
    }
    return true;
}

bool readLog(const QCommandLineParser& p, CliOptions& o) {
    o.log = p.value(QStringLiteral("log"));
    // value() alone would quietly take the last of several files, so the count of values is
    // checked as well. An empty name is refused because an empty o.log means no log.
    if (p.isSet(QStringLiteral("log")) &&
        (o.log.isEmpty() || p.values(QStringLiteral("log")).size() > 1)) {
        o.error = QStringLiteral("--log takes one file");
        return false;
    }
    return true;
}

// A whole number: nothing when the option is not given; a fault when its value is no number or
// not `good`.
bool readNumber(const QCommandLineParser& p, const QString& name, bool (*good)(int),
                const QString& fault, CliOptions& o, std::optional<int>& target) {
    // The target stays without a value, which lets later code tell an option not given from any
    // number given.
    if (!p.isSet(name))
        return true;
    bool ok = false;
    // toInt() reads the whole text as decimal, so "12x" and "0x10" are faults. When the option is
    // repeated, the last value counts.
    const int n = p.value(name).toInt(&ok);
    if (!ok || !good(n)) {
        o.error = fault;
        return false;
    }
    // Set only after both tests, so a target with a value has always passed `good`.
    target = n;
    return true;
}

bool readCom(const QCommandLineParser& p, CliOptions& o) {
    return readNumber(
        p, QStringLiteral("com"), [](int n) { return n >= 1 && n <= 255; },
        QStringLiteral("--com takes a port number from 1 to 255"), o, o.com);
}

// A station runs, it does not probe or list; --com names one port.
bool checkPortChoice(CliOptions& o) {
    // With both --probe and --list-ports given, the message names --probe.
    if (o.station && (o.probe || o.listPorts)) {
        o.error = QStringLiteral("--station cannot be given with --%1")
                      .arg(o.probe ? QStringLiteral("probe") : QStringLiteral("list-ports"));
        return false;
    }
    // Tests whether --com was given, not its value. One --port together with --com is allowed: the
    // number then goes with that device.
    if (o.com && o.ports.size() > 1) {
        o.error = QStringLiteral("--com cannot be given with several --port");
        return false;
    }
    return true;
}

bool readBaud(const QCommandLineParser& p, CliOptions& o) {
    return readNumber(p, QStringLiteral("baud"), isLineRate,
                      QStringLiteral("--baud takes one of %1").arg(rateList(QStringLiteral(", "))),
                      o, o.baud);
}

// The scripts, and what each way of running takes besides them.
void readScripts(const QCommandLineParser& p, CliOptions& o) {
    const QStringList positional = p.positionalArguments();
    // Help and version need no script and skip the rules below, but a fault found by an earlier
    // reader is already in o.error by then.
    if (o.help || o.version)
        return;
    // Must come before the limit of one script, since --check takes any number of them.
    if (p.isSet(QStringLiteral("check")) || p.isSet(QStringLiteral("werror"))) {
        checkOptions(p, o);
        return;
    }
    if (positional.size() > 1) {
        o.error = QStringLiteral("only one script can be run at a time");
        return;
    }
    if (o.listPorts && o.trace) {
        o.error = QStringLiteral("--list-ports takes no script and no other option");
        return;
    }
    if (o.listPorts) {
        // --station is not listed because checkPortChoice has already refused it together with
        // --list-ports.
        if (o.probe || o.showTraffic || !positional.isEmpty() || p.isSet(QStringLiteral("port")) ||
            o.com || o.baud || !o.log.isEmpty())
            o.error = QStringLiteral("--list-ports takes no script and no other option");
        return;
    }
    // --probe ends here without a script, ahead of the test that demands one.
    if (o.probe) {
        if (!positional.isEmpty())
            o.error = QStringLiteral("--probe takes no script");
        return;
    }
    if (positional.isEmpty()) {
        o.error = QStringLiteral("no script given");
        return;
    }
    // Exactly one script is left at this point, for a single run, several ports and a station
    // alike.
    o.script = positional.first();
}

} // namespace

QString usageText() {
    // Taking the parser's help from section 2 on drops its first two lines; the synopsis written
    // out here stands in for the generated usage line, which could not show the different ways of
    // calling.
    return QStringLiteral("Usage: flash-loader-cli [options] SCRIPT.sld\n"
                          "       flash-loader-cli --port DEVICE --port DEVICE... [options] "
                          "SCRIPT.sld\n"
                          "       flash-loader-cli --station [--port DEVICE]... [options] "
                          "SCRIPT.sld\n"
                          "       flash-loader-cli --probe [--port DEVICE] [--com N] [--baud "
                          "RATE]\n"
                          "       flash-loader-cli --check [--werror] SCRIPT.sld...\n"
                          "       flash-loader-cli --list-ports\n") +
           parser().helpText().section(QLatin1Char('\n'), 2);
}

// Never exits by itself: the caller must look at the error field before using the rest, as the
// fields after a fault keep their defaults.
CliOptions parseCliOptions(const QStringList& arguments) {
    CliOptions o;
    QCommandLineParser& p = parser();
    // Qt takes the first entry as the program's name and skips it, so one is put in front. parse()
    // reports a fault through its result, where process() would end the program.
    if (!p.parse(QStringList{QStringLiteral("flash-loader-cli")} + arguments)) {
        o.error = p.errorText();
        return o;
    }
    readSwitches(p, o);
    // The && chain keeps the first fault from being overwritten. checkPortChoice has to follow
    // readPorts and readCom, whose fields it compares.
    if (readPorts(p, o) && readLog(p, o) && readCom(p, o) && checkPortChoice(o) && readBaud(p, o))
        readScripts(p, o);
    return o;
}

units::UnitRunOptions unitRunOptions(const CliOptions& options) {
    // The braces fill the members by position, so their order must match UnitRunOptions. The empty
    // last one is runArguments, added to below.
    units::UnitRunOptions run{options.ports, options.log,  options.script,
                              options.com,   options.baud, {}};
    if (options.probe)
        run.runArguments << QStringLiteral("--probe");
    if (options.com) // a station's one port keeps its number
        run.runArguments << QStringLiteral("--com") << QString::number(*options.com);
    // The number is written out anew from the parsed value, so the unit's run gets plain decimal
    // text that has already passed isLineRate.
    if (options.baud)
        run.runArguments << QStringLiteral("--baud") << QString::number(*options.baud);
    if (options.showTraffic)
        run.runArguments << QStringLiteral("--show-traffic");
    if (options.trace)
        run.runArguments << QStringLiteral("--trace");
    return run;
}

} // namespace flash::cli
