#include "units/UnitChild.h"

#include "core/ExitStatus.h"
#include "core/ScriptSource.h"
#include "link/HeldPort.h"
#include "units/LineRelay.h"
#include "units/RecordPipe.h"
#include "units/UnitResult.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace flash::units {

namespace {

sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    return stops;
}

// What the child does between its fork and its exec: it takes on the record pipe's write end
// and the held port, and leaves the parent's process group and signal handling.
void prepareChild(QProcess& p, int writeFd, int heldPort) {
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([writeFd, heldPort, parent] {
        ::fcntl(writeFd, F_SETFD, 0);
        if (heldPort >= 0)
            ::fcntl(heldPort, F_SETFD, 0);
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
}

} // namespace

QStringList childArguments(const QStringList& runArguments, const QString& port,
                           const QString& logPath, const QString& script) {
    QStringList child = runArguments;
    child << QStringLiteral("--port") << port << QStringLiteral("--log") << logPath;
    if (!script.isEmpty())
        child << QStringLiteral("--") << script;
    return child;
}

UnitChild::UnitChild(std::function<void(bool standardError, const QByteArray& line)> show,
                     std::function<void()> recordsCame, std::function<void()> ended)
    : out_(std::make_unique<LineRelay>([show](const QByteArray& line) { show(false, line); })),
      err_(std::make_unique<LineRelay>([show](const QByteArray& line) { show(true, line); })),
      recordsCame_(std::move(recordsCame)), onEnded_(std::move(ended)) {
    tally.state = QStringLiteral("starting");
}

UnitChild::~UnitChild() {
    if (process_)
        process_->disconnect();
}

void UnitChild::start(const ChildLaunch& launch, const QString& port, int heldPort) {
    time_.start();
    // The child's records come on a pipe of its own; its write end is inherited by that child
    // alone.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        startError_ = QStringLiteral("cannot make a pipe: %1").arg(std::strerror(errno));
        finish();
        return;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const int recordFd = fds[0];
    const int writeFd = fds[1];
    started_ = true;

    process_ = std::make_unique<QProcess>();
    QProcess& p = *process_;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &p,
                     [this] { out_->add(process_->readAllStandardOutput()); });
    QObject::connect(&p, &QProcess::readyReadStandardError, &p,
                     [this] { err_->add(process_->readAllStandardError()); });
    QObject::connect(&p, &QProcess::finished, &p,
                     [this](int code, QProcess::ExitStatus status) { onFinished(code, status); });
    QObject::connect(&p, &QProcess::errorOccurred, &p, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || ended_)
            return;
        startError_ = QStringLiteral("cannot start: %1").arg(process_->errorString());
        finish();
    });
    p.setProgram(launch.program.isEmpty() ? QCoreApplication::applicationFilePath()
                                          : launch.program);
    p.setArguments(childArguments(launch.runArguments, port,
                                  QStringLiteral("/dev/fd/%1").arg(writeFd), launch.script));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (launch.scriptText.isNull())
        p.setStandardInputFile(QProcess::nullDevice());
    else
        env.insert(QString::fromLatin1(kScriptOnStdinVariable), QStringLiteral("1"));
    if (heldPort >= 0)
        env.insert(QString::fromLatin1(kHeldPortVariable), QString::number(heldPort));
    if (!launch.scriptText.isNull() || heldPort >= 0)
        p.setProcessEnvironment(env);
    prepareChild(p, writeFd, heldPort);
    // A stop signal that comes while the child is made waits until it is in a group of its own.
    const sigset_t stops = stopSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    p.start();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(writeFd);
    if (ended_) { // it could not start
        ::close(recordFd);
        return;
    }
    records_ = std::make_unique<RecordPipe>(recordFd);
    notifier_ = std::make_unique<QSocketNotifier>(recordFd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { recordsCame_(); });
    if (!launch.scriptText.isNull() && p.state() != QProcess::NotRunning) {
        p.write(launch.scriptText);
        p.closeWriteChannel();
    }
}

bool UnitChild::signal(int sig) {
    if (ended_ || !process_ || process_->processId() <= 0)
        return false;
    ::kill(static_cast<pid_t>(process_->processId()), sig);
    return true;
}

QList<QByteArray> UnitChild::takeRecords(bool toTheEnd) {
    if (!records_)
        return {};
    const QList<QByteArray> lines = records_->read(toTheEnd);
    if (!records_->isOpen()) {
        notifier_.reset();
        records_.reset();
    }
    for (const QByteArray& line : lines)
        tally.take(QJsonDocument::fromJson(line).object());
    return lines;
}

void UnitChild::onFinished(int code, QProcess::ExitStatus status) {
    if (ended_)
        return;
    exitCode_ = code;
    exitStatus_ = status;
    // A last line without its end is shown too.
    out_->add(process_->readAllStandardOutput());
    out_->flush();
    err_->add(process_->readAllStandardError());
    err_->flush();
    finish();
}

void UnitChild::finish() {
    ended_ = true;
    if (process_) {
        process_->disconnect();
        process_.release()->deleteLater();
    }
    onEnded_();
}

int UnitChild::endSignal() const {
    return exitStatus_ == QProcess::CrashExit ? exitCode_ : 0;
}

bool UnitChild::leftResult() const {
    return startError_.isEmpty() && exitStatus_ == QProcess::NormalExit && !tally.result.isEmpty();
}

UnitResult UnitChild::result(UnitResult r, bool stopping) const {
    if (leftResult()) {
        const QJsonObject& own = tally.result;
        r.exit = exitCode_;
        r.result = own.value(QStringLiteral("result")).toString();
        r.bytes = own.value(QStringLiteral("bytes")).toInteger();
        r.seconds = own.value(QStringLiteral("seconds")).toDouble();
        r.error = own.value(QStringLiteral("error")).toString();
        if (!own.value(QStringLiteral("port")).toString().isEmpty())
            r.device = own.value(QStringLiteral("port")).toString();
        return r;
    }
    if (!startError_.isEmpty()) {
        r.result = QStringLiteral("failed");
        r.exit = kFailed;
        r.error = startError_;
    } else {
        describeEndWithoutResult(r, endSignal(), exitCode_, stopping);
    }
    r.bytes = tally.bytesSent();
    r.seconds = double(time_.elapsed()) / 1000.0;
    return r;
}

QByteArray UnitChild::recordOfEnd(const UnitResult& r) const {
    return resultRecordOfEnd(r, tally.uploads, endSignal());
}

} // namespace flash::units
