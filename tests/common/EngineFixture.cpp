/*
 * Supplies engine tests with an engine whose display is recorded and with a far end for its serial
 * line: a simulator process, a pseudo-terminal or a socket pair. The simulator and the
 * pseudo-terminal enter their device in the shared port map under a COM number, where the engine
 * hosts and the console runner's environment look it up. A far end must therefore be started
 * before the port is opened or that environment is built. The socket pair stays out of the map and
 * reaches an engine through the opener from devices(), taken after open(). Stopping or destroying
 * a map entry's owner points the number at no device again.
 */
#include "EngineFixture.h"

#include "SocketDevice.h"
#include "transfer/ProgressModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace flash::test {

// The state steps modulo 2^32 through unsigned overflow, so a size and seed always give the same
// bytes. The top byte is used because the low bits of such a generator repeat quickly, the lowest
// eight after at most 256 steps.
QByteArray testImage(qsizetype size, quint32 seed) {
    QByteArray data(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

quint32 sum16(QByteArrayView bytes) {
    quint32 sum = 0;
    // Plain char may be signed: without the cast in the loop, the bytes FF 02 would sum to 1
    // instead of 0x101.
    for (const char c : bytes)
        sum += static_cast<unsigned char>(c);
    // Masking once at the end is enough, since a 32-bit overflow drops only multiples of 65536.
    return sum & 0xFFFFu;
}

QString writeTestFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A short write counts as a failure too, so a returned path stands for a write that accepted
    // all bytes.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

bool deviceUnlocked(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Asks for the lock without waiting, on a descriptor of its own, so a lock held elsewhere in
    // this same process counts as well. Closing the descriptor gives up a lock gained here. A
    // device that cannot be opened is reported as not unlocked.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void RecordingView::progressShown(const ProgressFacts& p) {
    ++progressShows;
    progressMaximums << p.maximum;
    configMenuVisible = false;
    menuHiddenWhileShown = !configMenuVisible;
    // The hook runs last, so it sees the records of this call already updated, and the caller
    // waits until it returns.
    if (onShown)
        onShown(p);
}

void RecordingView::progressStepped(const ProgressFacts& p) {
    ++progressSteps;
    stepPositions << p.position;
    if (onStepped)
        onStepped(p);
}

// The parts take the view and the clock, which are declared before them and so are built first.
// The exit handler stores the status through this, so the host must stay at the address where it
// was built.
EngineHost::EngineHost(double scale) : parts(view, clock, testPorts()), engine(parts) {
    clock.setScale(scale);
    engine.setExitProcess([this](int status) { exitStatus = status; });
}

EngineHost::EngineHost(VirtualTime) : parts(view, clock, testPorts()), engine(parts) {
    clock.setVirtual();
    engine.setExitProcess([this](int status) { exitStatus = status; });
}

EngineHost::EngineHost(VirtualTime, LineOpener devices)
    : parts(view, clock, std::move(devices)), engine(parts) {
    clock.setVirtual();
    engine.setExitProcess([this](int status) { exitStatus = status; });
}

EngineHost::EngineHost(double scale, LineOpener devices)
    : parts(view, clock, std::move(devices)), engine(parts) {
    clock.setScale(scale);
    engine.setExitProcess([this](int status) { exitStatus = status; });
}

QString CliRun::lastStatus() const {
    QString last;
    // Goes through all lines, so a later status replaces an earlier one; 8 is the length of
    // "Status: ".
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("Status: "))
            last = QString::fromLocal8Bit(line.mid(8));
    }
    return last;
}

// A snapshot of the port map. As the default argument of runCli() it is built anew at each call,
// and so includes units started by then.
QProcessEnvironment portEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QMap<int, QString>& chosen = testPorts().chosen();
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
        env.insert(QStringLiteral("FLASHLOADER_COM%1").arg(it.key()), it.value());
    return env;
}

CliRun runCli(const QStringList& arguments, const QString& workDir, const QProcessEnvironment& env,
              int timeoutMs) {
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(workDir);
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), arguments);
    CliRun r;
    // A program that could not be started also ends up here, with the exit code left at -1.
    if (!cli.waitForFinished(timeoutMs)) {
        cli.kill();
        cli.waitForFinished();
        r.err = "<did not end in time>";
        return r;
    }
    // The exit code means nothing after a crash, hence the separate -2.
    r.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -2;
    r.out = cli.readAllStandardOutput();
    r.err = cli.readAllStandardError();
    return r;
}

// Stops the process before the members go, so the unit no longer runs when its output folder is
// removed.
SimUnit::~SimUnit() {
    stop();
}

// The unit prints its device name as its first line, and that line is consumed here. On failure
// com_ and the port map stay as they were.
bool SimUnit::start(const QStringList& options, int comNumber) {
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QStringLiteral(FLASH_UNIT_SIM_PATH));
    process_->setArguments(options + QStringList{QStringLiteral("--out"), out_.path()});
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start();
    if (!process_->waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(5000);
    while (!process_->canReadLine() && !deadline.hasExpired())
        process_->waitForReadyRead(100);
    device_ = QString::fromLocal8Bit(process_->readLine()).trimmed();
    if (device_.isEmpty())
        return false;
    com_ = comNumber;
    testPorts().set(comNumber, device_);
    return true;
}

// Asks the process to end, and kills it after 3 seconds. Output not read by then is lost with the
// process, so call uploads() or output() first; image() still works, as the folder remains. A
// second call does nothing.
void SimUnit::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000))
            process_->kill();
        process_->waitForFinished(3000);
    }
    process_.reset();
    if (com_ > 0)
        testPorts().set(com_, QString::fromLatin1(kNoDevice));
}

QString SimUnit::output() {
    if (process_)
        stdout_ += QString::fromLocal8Bit(process_->readAllStandardOutput());
    return stdout_;
}

QList<SimUpload> SimUnit::uploads() {
    QList<SimUpload> result;
    const QStringList lines = output().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("upload ")))
            continue;
        SimUpload u;
        // The file and the version are cut off from the end first, because a version such as "1.0
        // A" holds a space and would break apart when the fields are split at spaces. The lengths
        // 6 and 9 are those of " file=" and " version=".
        const qsizetype filePos = line.lastIndexOf(QLatin1String(" file="));
        u.file = line.mid(filePos + 6);
        const QString head = line.left(filePos);
        const qsizetype versionPos = head.indexOf(QLatin1String(" version="));
        u.version = head.mid(versionPos + 9);
        const QStringList fields = head.left(versionPos).split(QLatin1Char(' '));
        // The remaining fields may come in any order, and unknown ones are passed over; a missing
        // one keeps its default, such as -1 for the size.
        for (const QString& f : fields) {
            if (f.startsWith(QLatin1String("address=")))
                u.address = f.mid(8);
            else if (f.startsWith(QLatin1String("size=")))
                u.size = f.mid(5).toLongLong();
            else if (f.startsWith(QLatin1String("checksum=")))
                u.checksum = f.mid(9);
            else if (f == QLatin1String("ok"))
                u.ok = true;
        }
        result << u;
    }
    return result;
}

QByteArray SimUnit::image(int n) const {
    QFile f(
        QDir(out_.path()).filePath(QStringLiteral("image-%1.bin").arg(n, 3, 10, QLatin1Char('0'))));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<no image>");
    return f.readAll();
}

// Gives -1 when the script could not be written, otherwise 1 or 0 for the engine's own result.
int EngineHarness::runScript(const QString& dir, const QByteArray& text) {
    const QString path = QDir(dir).filePath(QStringLiteral("script.sld"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    f.write(text);
    f.close();
    // As after a pick: the script's folder becomes the current directory.
    QDir::setCurrent(dir);
    return engine.runScript(path) ? 1 : 0;
}

} // namespace flash::test

namespace flash::test {

TestLine::~TestLine() {
    setReading(false);
    if (com_ > 0)
        testPorts().set(com_, QString::fromLatin1(kNoDevice));
}

bool TestLine::open(int comNumber) {
    if (!pty_.open(true))
        return false;
    device_ = pty_.device();
    com_ = comNumber;
    testPorts().set(comNumber, device_);
    return true;
}

void TestLine::hangUp() {
    // The notifier has to go before the descriptor it watches is closed.
    setReading(false);
    pty_.closeMaster();
}

int TestLine::lineBaud() const {
    termios t{};
    // The settings belong to the terminal, not to a descriptor, so the fixture's own slave end
    // shows the speed the loader set through another.
    if (pty_.slave() < 0 || ::tcgetattr(pty_.slave(), &t) != 0)
        return -1;
    switch (::cfgetospeed(&t)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return -1;
    }
}

void TestLine::readNow() {
    pty_.readInto(received_);
}

void TestLine::setReading(bool on) {
    if (!on) {
        delete notifier_;
        notifier_ = nullptr;
        return;
    }
    if (notifier_ || !pty_.isOpen())
        return;
    notifier_ = new QSocketNotifier(pty_.master(), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { readNow(); });
    // Takes what piled up before reading was switched on, without waiting for the event loop that
    // drives the notifier.
    readNow();
}

bool TestLine::write(QByteArrayView bytes) {
    return pty_.write(bytes);
}

SocketLine::~SocketLine() {
    for (const int fd : {far_, line_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SocketLine::open(int comNumber) {
    // A write towards a far end that has gone fails (EPIPE) instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Non-blocking ends let readNow() stop when nothing is waiting. Close-on-exec keeps child
    // processes from inheriting an end and holding the line open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    far_ = fds[0];
    line_ = fds[1];
    com_ = comNumber;
    return true;
}

LineOpener SocketLine::devices() const {
    return socketDevices(line_, testPorts(), com_);
}

bool SocketLine::write(QByteArrayView bytes) {
    // True only when a single write took everything; after false, some of the bytes may still have
    // gone out.
    return far_ >= 0 &&
           ::write(far_, bytes.data(), static_cast<size_t>(bytes.size())) == bytes.size();
}

void SocketLine::readNow() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = far_ >= 0 ? ::read(far_, buffer, sizeof buffer) : -1;
        if (n <= 0)
            break;
        received_.append(buffer, n);
    }
}

bool fillTransmitQueue(ComPort& port) {
    const QByteArray chunk(256, 'F');
    // Gives up after 4096 blocks of 256 bytes, which is 1 MiB, or when the port closes. The queue
    // is looked at before each block, so filling stops as soon as bytes are held back, and the
    // return below covers the last block.
    for (int i = 0; i < 4096 && port.isOpen(); ++i) {
        if (port.outputQueued() > 0)
            return true;
        port.writeBlock(chunk.constData(), static_cast<int>(chunk.size()));
    }
    return port.isOpen() && port.outputQueued() > 0;
}

} // namespace flash::test
