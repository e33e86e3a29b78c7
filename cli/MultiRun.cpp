#include "cli/MultiRun.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "cli/RunLog.h"
#include "cli/ScriptSource.h"
#include "cli/StopSignals.h"
#include "cli/UnitScreen.h"
#include "core/Messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace flash::cli {

namespace {

void writeBytes(FILE* f, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
    std::fflush(f);
}

void printErr(const QString& text) {
    writeBytes(stderr, ConsoleView::escapeText(text).toLocal8Bit() + '\n');
}

// A unit's name in its lines and the summary: the --port as given, without /dev/.
QString unitName(const QString& port) {
    return port.startsWith(QLatin1String("/dev/")) && port.size() > 5 ? port.mid(5) : port;
}

struct Unit {
    QString name;   // as given
    QString device; // as the child resolves it
    QByteArray prefix;
    std::unique_ptr<QProcess> process;
    int recordFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray records;             // a record not yet whole
    std::unique_ptr<LineRelay> out; // standard output and error, as lines to show
    std::unique_ptr<LineRelay> err;
    QJsonObject result;
    QString state;
    QString file;
    qint64 fileSize = 0;
    qint64 uploaded = 0; // bytes of the uploads that ended
    qint64 sending = 0;  // bytes sent of the upload that runs
    int uploads = 0;
    QElapsedTimer uploadTime;
    QElapsedTimer time;
    bool done = false;
    UnitResult outcome;
};

class MultiRunner {
public:
    MultiRunner(const CliOptions& options, const QStringList& arguments)
        : options_(options), arguments_(arguments), display_(int(options.ports.size())) {}

    int run();

private:
    bool start(int index, const QString& script, const QByteArray& scriptText);
    void readRecords(Unit& u, bool toTheEnd);
    void onRecord(int index, const QByteArray& line);
    void readOutput(int index, bool standardError, bool toTheEnd);
    void showOutput(int index, bool standardError, const QByteArray& line);
    void onFinished(int index, int code, QProcess::ExitStatus status);
    void onFailedToStart(int index);
    void writeRecord(const QByteArray& line);
    void showState(int index);
    void finishUnit(int index);

    const CliOptions& options_;
    QStringList arguments_;
    UnitDisplay display_;
    LogFile log_;
    bool logFailureTold_ = false;
    std::vector<std::unique_ptr<Unit>> units_;
    int running_ = 0;
    int interrupted_ = 0;
    bool childrenStarted_ = false;
    QEventLoop loop_;
};

void MultiRunner::writeRecord(const QByteArray& line) {
    if (!log_.isOpen() || log_.writeLine(line) || logFailureTold_)
        return;
    logFailureTold_ = true;
    display_.print(stderr, ConsoleView::escapeText(
                               QStringLiteral("flash-loader-cli: cannot write to the log %1: %2")
                                   .arg(log_.path(), log_.error()))
                               .toLocal8Bit());
}

void MultiRunner::showState(int index) {
    const Unit& u = *units_[index];
    display_.setLine(index, QString::fromLocal8Bit(u.prefix) + oneLine(u.state));
}

void MultiRunner::onRecord(int index, const QByteArray& line) {
    Unit& u = *units_[index];
    writeRecord(line);
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString event = o.value(QStringLiteral("event")).toString();
    if (event == QLatin1String("status")) {
        if (!o.value(QStringLiteral("text")).toString().trimmed().isEmpty())
            u.state = o.value(QStringLiteral("text")).toString();
    } else if (event == QLatin1String("upload-begin")) {
        u.file = QFileInfo(o.value(QStringLiteral("file")).toString()).fileName();
        u.fileSize = o.value(QStringLiteral("size")).toInteger();
        u.sending = 0;
        ++u.uploads;
        u.uploadTime.start();
        u.state = ConsoleView::progressText(u.file, 0, u.fileSize, 0);
    } else if (event == QLatin1String("progress")) {
        u.sending = o.value(QStringLiteral("bytes")).toInteger();
        u.state = ConsoleView::progressText(u.file, u.sending, u.fileSize, u.uploadTime.elapsed());
    } else if (event == QLatin1String("upload-end")) {
        u.uploaded += o.value(QStringLiteral("bytes")).toInteger();
        u.sending = 0;
    } else if (event == QLatin1String("result")) {
        u.result = o;
    }
    showState(index);
}

void MultiRunner::readRecords(Unit& u, bool toTheEnd) {
    if (u.recordFd < 0)
        return;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(u.recordFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            u.records.append(buffer, n);
            continue;
        }
        // The child has closed its end (it ended), or nothing more is there now.
        if (n == 0 || toTheEnd) {
            u.notifier.reset();
            ::close(u.recordFd);
            u.recordFd = -1;
        }
        break;
    }
    const int index = static_cast<int>(
        std::find_if(units_.begin(), units_.end(), [&u](const auto& p) { return p.get() == &u; }) -
        units_.begin());
    qsizetype end;
    while ((end = u.records.indexOf('\n')) >= 0) {
        const QByteArray line = u.records.left(end);
        u.records.remove(0, end + 1);
        if (!line.isEmpty())
            onRecord(index, line);
    }
}

void MultiRunner::readOutput(int index, bool standardError, bool toTheEnd) {
    Unit& u = *units_[index];
    LineRelay& relay = standardError ? *u.err : *u.out;
    relay.add(standardError ? u.process->readAllStandardError()
                            : u.process->readAllStandardOutput());
    if (toTheEnd)
        relay.flush();
}

void MultiRunner::showOutput(int index, bool standardError, const QByteArray& line) {
    // On a terminal the unit's progress line shows the upload.
    if (display_.tty() && !standardError && line.startsWith("Progress: "))
        return;
    display_.print(standardError ? stderr : stdout, units_[index]->prefix + line);
}

bool MultiRunner::start(int index, const QString& script, const QByteArray& scriptText) {
    Unit& u = *units_[index];
    // The child's records come on a pipe of its own; its write end is inherited by that child
    // alone.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        u.outcome.error = QStringLiteral("cannot make a pipe: %1").arg(std::strerror(errno));
        return false;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    u.recordFd = fds[0];
    const int writeFd = fds[1];
    const pid_t parent = ::getpid();

    u.process = std::make_unique<QProcess>();
    QProcess& p = *u.process;
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments(
        childArguments(arguments_, u.name, QStringLiteral("/dev/fd/%1").arg(writeFd), script));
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
        sigset_t stops;
        sigemptyset(&stops);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, sig);
        ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    });
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &loop_,
                     [this, index] { readOutput(index, false, false); });
    QObject::connect(&p, &QProcess::readyReadStandardError, &loop_,
                     [this, index] { readOutput(index, true, false); });
    QObject::connect(
        &p, &QProcess::finished, &loop_,
        [this, index](int code, QProcess::ExitStatus status) { onFinished(index, code, status); });
    QObject::connect(&p, &QProcess::errorOccurred, &loop_, [this, index](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onFailedToStart(index);
    });
    u.notifier = std::make_unique<QSocketNotifier>(u.recordFd, QSocketNotifier::Read);
    QObject::connect(u.notifier.get(), &QSocketNotifier::activated, &loop_,
                     [this, index] { readRecords(*units_[index], false); });
    u.time.start();
    ++running_;
    // A stop signal that comes while the child is made waits until it is in a group of its own.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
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

void MultiRunner::onFailedToStart(int index) {
    Unit& u = *units_[index];
    if (u.done)
        return;
    u.outcome.result = QStringLiteral("failed");
    u.outcome.exit = 1;
    u.outcome.error = QStringLiteral("cannot start: %1").arg(u.process->errorString());
    finishUnit(index);
}

void MultiRunner::onFinished(int index, int code, QProcess::ExitStatus status) {
    Unit& u = *units_[index];
    if (u.done)
        return;
    readOutput(index, false, true);
    readOutput(index, true, true);
    readRecords(u, true);
    UnitResult& r = u.outcome;
    if (status == QProcess::NormalExit && !u.result.isEmpty()) {
        r.exit = code;
        r.result = u.result.value(QStringLiteral("result")).toString();
        r.bytes = u.result.value(QStringLiteral("bytes")).toInteger();
        r.seconds = u.result.value(QStringLiteral("seconds")).toDouble();
        r.error = u.result.value(QStringLiteral("error")).toString();
        if (!u.result.value(QStringLiteral("port")).toString().isEmpty())
            r.device = u.result.value(QStringLiteral("port")).toString();
    } else {
        // The child's own record of its end is missing: the parent writes it.
        const int signal = status == QProcess::CrashExit ? code : 0;
        describeEndWithoutResult(r, signal, code, interrupted_ != 0);
        r.bytes = u.uploaded + u.sending;
        r.seconds = double(u.time.elapsed()) / 1000.0;
        QJsonObject fields{
            {QStringLiteral("result"), r.result},   {QStringLiteral("exit"), r.exit},
            {QStringLiteral("uploads"), u.uploads}, {QStringLiteral("bytes"), r.bytes},
            {QStringLiteral("seconds"), r.seconds}, {QStringLiteral("error"), r.error}};
        if (signal > 0)
            fields.insert(QStringLiteral("signal"), signal);
        writeRecord(LogFile::recordLine(u.device, QStringLiteral("result"), fields));
    }
    finishUnit(index);
}

void MultiRunner::finishUnit(int index) {
    Unit& u = *units_[index];
    u.done = true;
    u.state = u.outcome.result +
              (u.outcome.error.isEmpty() ? QString() : QStringLiteral(": ") + u.outcome.error);
    showState(index);
    if (--running_ == 0)
        loop_.quit();
}

int MultiRunner::run() {
    if (!options_.log.isEmpty() && !log_.open(options_.log)) {
        printErr(QStringLiteral("flash-loader-cli: cannot open the log %1: %2")
                     .arg(options_.log, log_.error()));
        return 2;
    }
    // Two names of one device would make two children fight over one unit.
    QStringList seen;
    for (const QString& port : options_.ports) {
        auto u = std::make_unique<Unit>();
        u->name = port;
        u->device = deviceFromOption(port);
        u->outcome.device = u->device;
        const QString canonical = QFileInfo(u->device).canonicalFilePath();
        const QString key = canonical.isEmpty() ? u->device : canonical;
        if (seen.contains(key)) {
            printErr(QStringLiteral("flash-loader-cli: --port %1 is a device given before "
                                    "(%2)\nTry 'flash-loader-cli --help'.")
                         .arg(port, key));
            return 2;
        }
        seen << key;
        u->outcome.name = unitName(port);
        u->prefix = "[" + ConsoleView::escapeText(u->outcome.name).toLocal8Bit() + "] ";
        u->state = QStringLiteral("starting");
        const int index = int(units_.size());
        u->out = std::make_unique<LineRelay>(
            [this, index](const QByteArray& line) { showOutput(index, false, line); });
        u->err = std::make_unique<LineRelay>(
            [this, index](const QByteArray& line) { showOutput(index, true, line); });
        units_.push_back(std::move(u));
    }

    // The first SIGINT, SIGTERM or SIGHUP goes on to every child (each stops its run in order and
    // releases its port); a second one ends the parent at once, and the children get SIGTERM from
    // the system as their parent dies. Before the children start it ends the wait for the script.
    const auto stopSignals = catchStopSignals(&loop_, [this](int sig) {
        if (interrupted_)
            return;
        interrupted_ = sig;
        if (!childrenStarted_)
            return;
        display_.print(stderr, QByteArray("Interrupted: stopping every unit."));
        for (const auto& u : units_) {
            if (!u->done && u->process && u->process->processId() > 0)
                ::kill(static_cast<pid_t>(u->process->processId()), sig);
        }
    });
    // The parent reads the script once, whatever it is (a file, a pipe, /dev/stdin, a FIFO),
    // and hands every child the same text on its standard input. A script it cannot read is
    // told once and no unit is touched: a child that read the name again could find something
    // else there (a FIFO made meanwhile, with one text for only one of them).
    const QString script = options_.script;
    QByteArray scriptText;
    if (!script.isEmpty()) {
        const ScriptText read =
            readScriptText(script, stopSignals ? int(stopSignals->socket()) : -1);
        if (read.outcome == ScriptText::Outcome::Stopped) {
            QCoreApplication::processEvents(); // the handler notes the signal
            printErr(QStringLiteral("Interrupted."));
            return 128 + (interrupted_ ? interrupted_ : SIGTERM);
        }
        if (read.outcome == ScriptText::Outcome::Failed) {
            printErr(QStringLiteral("flash-loader-cli: cannot read the script %1: %2.")
                         .arg(script, read.error));
            return 1;
        }
        scriptText = read.text;
    }
    for (int i = 0; i < int(units_.size()); ++i)
        showState(i);
    display_.show();
    childrenStarted_ = true;
    for (int i = 0; i < int(units_.size()); ++i) {
        if (!start(i, script, scriptText)) {
            ++running_;
            onFailedToStart(i);
        }
    }
    if (running_ > 0)
        loop_.exec();

    display_.finish();
    QList<UnitResult> results;
    for (const auto& u : units_)
        results << u->outcome;
    writeBytes(stdout, summaryTable(results).toLocal8Bit());
    if (interrupted_)
        return 128 + interrupted_;
    const int status = overallStatus(results);
    return status == 0 && log_.failed() ? 1 : status;
}

} // namespace

QStringList childArguments(const QStringList& arguments, const QString& port,
                           const QString& logPath, const QString& script) {
    const QStringList valued = valueOptionNames();
    const QStringList dropped{QStringLiteral("port"), QStringLiteral("log")};
    QStringList child;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            break; // only the script follows
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-"))
            continue; // the script
        const QString name =
            a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        const bool takesValue = valued.contains(name) && !a.contains(QLatin1Char('='));
        if (!dropped.contains(name)) {
            child << a;
            if (takesValue && i + 1 < arguments.size())
                child << arguments[i + 1];
        }
        if (takesValue)
            ++i;
    }
    child << QStringLiteral("--port") << port << QStringLiteral("--log") << logPath;
    if (!script.isEmpty())
        child << QStringLiteral("--") << script;
    return child;
}

int runMany(const CliOptions& options, const QStringList& arguments) {
    MultiRunner runner(options, arguments);
    return runner.run();
}

} // namespace flash::cli
