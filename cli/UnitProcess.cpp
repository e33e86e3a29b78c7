/*
 * Provides what runs over child processes share: checking ports, opening the log, reading the
 * script once, starting a child and taking in what it sends back. startUnitProcess launches this
 * same program with a pipe as its log, which keeps the records apart from the child's console
 * output. UnitChild reads that pipe into a tally, while the console output goes through line
 * relays to the display. A script text and an open port can be handed down too, announced through
 * environment variables.
 */
#include "cli/UnitProcess.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/RunLog.h"
#include "cli/ScriptSource.h"
#include "cli/UnitScreen.h"
#include "link/HeldPort.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace flash::cli {

namespace {

// Used on both sides of the fork: the parent blocks this set around the start, and the child
// unblocks the same set.
sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    return stops;
}

} // namespace

// "/dev/ttyUSB0" becomes "ttyUSB0"; a bare "/dev/" has nothing after it and stays whole.
QString unitName(const QString& port) {
    return port.startsWith(QLatin1String("/dev/")) && port.size() > 5 ? port.mid(5) : port;
}

// Canonical paths are compared, so a link and the device it points to count as the same. A path
// that does not exist has no canonical form and is compared as it stands.
bool portsDistinct(const QStringList& ports) {
    QStringList seen;
    for (const QString& given : ports) {
        const QString device = deviceFromOption(given);
        const QString canonical = QFileInfo(device).canonicalFilePath();
        const QString key = canonical.isEmpty() ? device : canonical;
        if (seen.contains(key)) {
            printLine(stderr, QStringLiteral("flash-loader-cli: --port %1 is a device given before "
                                             "(%2)\nTry 'flash-loader-cli --help'.")
                                  .arg(given, key));
            return false;
        }
        seen << key;
    }
    return true;
}

// An empty path is no error: the log stays closed and writeUnitRecord then does nothing.
bool openUnitLog(LogFile& log, const QString& path) {
    if (path.isEmpty() || log.open(path))
        return true;
    printLine(
        stderr,
        QStringLiteral("flash-loader-cli: cannot open the log %1: %2").arg(path, log.error()));
    return false;
}

// No value means the text was read; otherwise it is the exit status: 1 for an unreadable script,
// 128 plus the signal for a stop, so SIGINT (2) gives 130.
std::optional<int> readScriptOnce(const QString& script, int stopFd,
                                  const std::function<int()>& stopNoted, QByteArray& text) {
    const ScriptText read = readScriptText(script, stopFd);
    switch (read.outcome) {
    case ScriptText::Outcome::Read:
        text = read.text;
        return std::nullopt;
    case ScriptText::Outcome::Stopped: {
        QCoreApplication::processEvents(); // the handler notes the signal
        printLine(stderr, QStringLiteral("Interrupted."));
        // If the handler noted no signal, SIGTERM (15) is assumed and the status is 143.
        const int sig = stopNoted();
        return 128 + (sig ? sig : SIGTERM);
    }
    case ScriptText::Outcome::Failed:
        break;
    }
    printLine(
        stderr,
        QStringLiteral("flash-loader-cli: cannot read the script %1: %2.").arg(script, read.error));
    return 1;
}

UnitChild::UnitChild() = default;
UnitChild::~UnitChild() = default;

void UnitChild::watchRecords(int fd, QObject* context, const std::function<void()>& ready) {
    records = std::make_unique<RecordPipe>(fd);
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context, ready);
}

// Feeds the records to the tally as well as returning them. Without a pipe, as after a failed
// start, there is nothing to take.
QList<QByteArray> UnitChild::takeRecords(bool toTheEnd) {
    if (!records)
        return {};
    const QList<QByteArray> lines = records->read(toTheEnd);
    if (!records->isOpen())
        notifier.reset();
    for (const QByteArray& line : lines)
        tally.take(QJsonDocument::fromJson(line).object());
    return lines;
}

void UnitChild::relayFrom(bool standardError, bool toTheEnd) {
    if (process)
        relayOutput(*process, standardError, standardError ? *err : *out, toTheEnd);
}

// Turns the parsed options back into a command line; an option that children must follow has to be
// passed on here too.
QStringList childArguments(const CliOptions& options, const QString& port, const QString& logPath,
                           const QString& script) {
    QStringList child;
    if (options.probe)
        child << QStringLiteral("--probe");
    if (options.com) // a station's one port keeps its number
        child << QStringLiteral("--com") << QString::number(*options.com);
    if (options.baud)
        child << QStringLiteral("--baud") << QString::number(*options.baud);
    if (options.showTraffic)
        child << QStringLiteral("--show-traffic");
    if (options.trace)
        child << QStringLiteral("--trace");
    child << QStringLiteral("--port") << port << QStringLiteral("--log") << logPath;
    // The "--" ends the options, so a script name that starts with a dash is still taken as a
    // file.
    if (!script.isEmpty())
        child << QStringLiteral("--") << script;
    return child;
}

// False means that no pipe could be made and nothing was started. True does not promise a running
// child: a failed start is told by errorOccurred, and the caller has to close recordFd then as
// well.
bool startUnitProcess(QProcess& p, const CliOptions& options, const QString& port,
                      const QString& script, const QByteArray& scriptText, int& recordFd,
                      QString& error, int heldPort) {
    // The child's records come on a pipe of its own; its write end is inherited by that child
    // alone.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = QStringLiteral("cannot make a pipe: %1").arg(std::strerror(errno));
        return false;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    recordFd = fds[0];
    // The parent closes its copy after the start; while that stayed open, the read end would not
    // reach its end when the child exits.
    const int writeFd = fds[1];
    const pid_t parent = ::getpid();

    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(
        childArguments(options, port, QStringLiteral("/dev/fd/%1").arg(writeFd), script));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Null, not merely empty, means that no text is handed over: the child then reads the script
    // by its name and gets an empty standard input.
    if (scriptText.isNull())
        p.setStandardInputFile(QProcess::nullDevice());
    else
        env.insert(QString::fromLatin1(kScriptOnStdinVariable), QStringLiteral("1"));
    // A fork keeps descriptor numbers, so the parent's number holds in the child.
    if (heldPort >= 0)
        env.insert(QString::fromLatin1(kHeldPortVariable), QString::number(heldPort));
    if (!scriptText.isNull() || heldPort >= 0)
        p.setProcessEnvironment(env);
    p.setChildProcessModifier([writeFd, heldPort, parent] {
        ::fcntl(writeFd, F_SETFD, 0);
        if (heldPort >= 0)
            ::fcntl(heldPort, F_SETFD, 0);
        // A process group of its own: a Ctrl-C on the terminal reaches the parent, which stops
        // every child once. When the parent dies, the child is told to stop too.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl(); one that died before
        // shows as a changed parent id.
        if (::getppid() != parent)
            ::_exit(128 + SIGTERM);
        // Out of the terminal's group: the parent's handlers (which this process may share
        // memory with until its exec) must not see a stop signal meant for the parent;
        // one sent to the group before is dropped, the parent has it too.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            ::signal(sig, SIG_IGN);
            ::signal(sig, SIG_DFL);
        }
        // The child inherits the mask blocked around the start and would otherwise keep it through
        // its exec.
        const sigset_t stops = stopSignals();
        ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    });
    // A stop signal that comes while the child is made waits until it is in a group of its own.
    const sigset_t stops = stopSignals();
    // The old mask is put back rather than the set unblocked, so a signal the caller had blocked
    // stays blocked.
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    p.start();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(writeFd);
    // The channel closes once the text is written out, which gives the child the end of its input.
    if (!scriptText.isNull() && p.state() != QProcess::NotRunning) {
        p.write(scriptText);
        p.closeWriteChannel();
    }
    return true;
}

void relayOutput(QProcess& process, bool standardError, LineRelay& relay, bool toTheEnd) {
    relay.add(standardError ? process.readAllStandardError() : process.readAllStandardOutput());
    if (toTheEnd)
        relay.flush();
}

// On a terminal the unit's live line takes the place of its progress lines; elsewhere they are
// printed like the rest.
void showUnitOutput(UnitDisplay& display, const QByteArray& prefix, bool standardError,
                    const QByteArray& line) {
    if (display.tty() && !standardError && line.startsWith("Progress: "))
        return;
    display.print(standardError ? stderr : stdout, prefix + line);
}

void writeUnitRecord(LogFile& log, UnitDisplay& display, const QByteArray& line) {
    if (!log.isOpen())
        return;
    // Noted before the write, so that only the first failure is told; later lines are still tried.
    const bool toldBefore = log.failed();
    if (log.writeLine(line) || toldBefore)
        return;
    display.print(stderr, ConsoleView::escapeText(
                              QStringLiteral("flash-loader-cli: cannot write to the log %1: %2")
                                  .arg(log.path(), log.error()))
                              .toLocal8Bit());
}

} // namespace flash::cli
