#include "cli/UnitProcess.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/RunLog.h"
#include "cli/ScriptSource.h"
#include "cli/UnitScreen.h"

#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace flash::cli {

namespace {

sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    return stops;
}

} // namespace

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
    if (!script.isEmpty())
        child << QStringLiteral("--") << script;
    return child;
}

bool startUnitProcess(QProcess& p, const CliOptions& options, const QString& port,
                      const QString& script, const QByteArray& scriptText, int& recordFd,
                      QString& error) {
    // The child's records come on a pipe of its own; its write end is inherited by that child
    // alone.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = QStringLiteral("cannot make a pipe: %1").arg(std::strerror(errno));
        return false;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    recordFd = fds[0];
    const int writeFd = fds[1];
    const pid_t parent = ::getpid();

    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(
        childArguments(options, port, QStringLiteral("/dev/fd/%1").arg(writeFd), script));
    if (scriptText.isNull()) {
        p.setStandardInputFile(QProcess::nullDevice());
    } else {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kScriptOnStdinVariable), QStringLiteral("1"));
        p.setProcessEnvironment(env);
    }
    p.setChildProcessModifier([writeFd, parent] {
        ::fcntl(writeFd, F_SETFD, 0);
        // A process group of its own: a Ctrl-C on the terminal reaches the parent, which stops
        // every child once. When the parent dies, the child is told to stop too.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(128 + SIGTERM);
        // Out of the terminal's group: the parent's handlers (which this process may share
        // memory with until its exec) must not see a stop signal meant for the parent;
        // one sent to the group before is dropped, the parent has it too.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            ::signal(sig, SIG_IGN);
            ::signal(sig, SIG_DFL);
        }
        const sigset_t stops = stopSignals();
        ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    });
    // A stop signal that comes while the child is made waits until it is in a group of its own.
    const sigset_t stops = stopSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    p.start();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(writeFd);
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

void showUnitOutput(UnitDisplay& display, const QByteArray& prefix, bool standardError,
                    const QByteArray& line) {
    if (display.tty() && !standardError && line.startsWith("Progress: "))
        return;
    display.print(standardError ? stderr : stdout, prefix + line);
}

void writeUnitRecord(LogFile& log, UnitDisplay& display, const QByteArray& line) {
    if (!log.isOpen())
        return;
    const bool toldBefore = log.failed();
    if (log.writeLine(line) || toldBefore)
        return;
    display.print(stderr, ConsoleView::escapeText(
                              QStringLiteral("flash-loader-cli: cannot write to the log %1: %2")
                                  .arg(log.path(), log.error()))
                              .toLocal8Bit());
}

} // namespace flash::cli
