#pragma once
// Test fixtures for the engine: a view that records what the engine shows, and the simulated
// unit on a real pseudo-terminal.

#include "PtyPair.h"
#include "TestPorts.h"
#include "core/LoaderView.h"
#include "engine/Engine.h"
#include "engine/EngineParts.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace flash::test {

class RecordingView : public LoaderView {
public:
    QStringList statuses;
    QStringList messages;
    QList<MessageKind> kinds;
    QStringList questions;
    QString comLabel = QStringLiteral("None");
    QString baudLabel = QStringLiteral("38400");
    PortFacts port; // what the engine last said of its port
    bool buttonsEnabled = true;
    bool configMenuVisible = true;
    int busy = 0;
    int progressShows = 0;
    int progressSteps = 0;
    int progressHides = 0;
    int focusCalls = 0;
    QList<int> progressMaximums;
    bool answerYes = false;
    // Runs while a message is "on screen", before it is dismissed.
    std::function<void(const QString&)> onMessage;
    // Hooks into the progress window's moments, and what they saw.
    std::function<void(const ProgressFacts&)> onShown;
    std::function<void(const ProgressFacts&)> onStepped;
    std::function<void()> onHidden;
    QList<int> stepPositions;
    bool menuHiddenWhileShown = false;

    void setStatusText(const QString& text) override { statuses << text; }
    void showMessage(const QString& text, MessageKind kind) override {
        messages << text;
        kinds << kind;
        if (onMessage)
            onMessage(text);
    }
    bool askYesNo(const QString& caption, const QString& text) override {
        questions << caption + QLatin1Char('|') + text;
        return answerYes;
    }
    // The labels as the window shows them: the COM number of the port in use, the line's rate.
    void portChanged(const PortFacts& facts) override {
        port = facts;
        if (facts.use == PortUse::InUse)
            comLabel = QString::number(facts.comNumber);
        else if (facts.use == PortUse::NoneChosen)
            comLabel = QStringLiteral("None");
        baudLabel = QString::number(facts.baud);
    }
    void scriptReadyChanged(bool ready) override { buttonsEnabled = ready; }
    void busyChanged(bool on) override { busy += on ? 1 : -1; }
    // The window hides its "RS232 Config" menu while the progress window shows.
    void progressShown(const ProgressFacts& p) override;
    void progressStepped(const ProgressFacts& p) override;
    void progressHidden() override {
        ++progressHides;
        configMenuVisible = true;
        if (onHidden)
            onHidden();
    }
    void pickedScriptEnded() override { ++focusCalls; }
    // The control lines a script set: "DTR 0 100", "BREAK 250" (line, level, milliseconds).
    QStringList controlLines;
    void controlLineSet(const QString& line, int level, qint64 ms) override {
        controlLines << (level < 0 ? QStringLiteral("%1 %2").arg(line).arg(ms)
                                   : QStringLiteral("%1 %2 %3").arg(line).arg(level).arg(ms));
    }

    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last(); }
};

// One upload line of the simulated unit.
struct SimUpload {
    QString address;
    qint64 size = -1;
    QString checksum;
    bool ok = false;
    QString version;
    QString file;
};

// One run of the console runner flash-loader-cli.
struct CliRun {
    // Its exit status; -1 when it did not end in time, -2 when it crashed.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // The last status text it printed (without "Status: "), null when it printed none.
    QString lastStatus() const;
};

// This process's environment with FLASHLOADER_COMn for every port of the suites' port map, as
// a console runner started from a test needs it to reach the test's units.
QProcessEnvironment portEnvironment();

// Runs flash-loader-cli with the arguments in workDir and the environment; kills it after
// timeoutMs.
CliRun runCli(const QStringList& arguments, const QString& workDir,
              const QProcessEnvironment& env = portEnvironment(), int timeoutMs = 60000);

// Writes the bytes to a new or emptied file; returns its path, or an empty text when that failed.
QString writeTestFile(const QString& path, const QByteArray& bytes);
// Deterministic bytes for an image, holding every value (CR, LF and NUL included); another seed
// gives other bytes.
QByteArray testImage(qsizetype size, quint32 seed = 1);
// The 16-bit sum of the bytes, as an upload header announces it.
quint32 sum16(QByteArrayView bytes);
// True when nobody holds the lock of the device (the runner released it).
bool deviceUnlocked(const QString& device);

// flash-unit-sim on a pseudo-terminal, reachable as COMn through the suites' port map.
class SimUnit {
public:
    SimUnit() = default;
    ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    // Starts the unit with the options (--out is added); points COMn at its device.
    bool start(const QStringList& options = {}, int comNumber = 1);
    void stop();
    QString device() const { return device_; }
    QString outDir() const { return out_.path(); }
    // Upload lines printed so far (reads what the unit printed).
    QList<SimUpload> uploads();
    // The bytes of the image stored for upload n (from 1).
    QByteArray image(int n) const;
    QString output();
    // Forgets the output read so far (long runs keep their memory flat).
    void forgetOutput() { stdout_.clear(); }

private:
    std::unique_ptr<QProcess> process_;
    QTemporaryDir out_;
    QString device_;
    QString stdout_;
    int com_ = 0;
};

// Asks for a clock on virtual time (see core/Clock.h): for a test that checks no real duration
// and whose far end, if any, lives in this process or stays silent.
struct VirtualTime {};
inline constexpr VirtualTime kVirtualTime;

// An engine with a recording view, the suites' port map (or the devices a test makes) and a
// clock that may run faster than real time, or on virtual time, built on parts of the host's
// own; the process does not end, its status is kept.
struct EngineHost {
    explicit EngineHost(double scale);
    explicit EngineHost(VirtualTime);
    EngineHost(VirtualTime, LineOpener devices);
    EngineHost(double scale, LineOpener devices);
    RecordingView view;
    Clock clock;
    EngineParts parts;
    Engine engine;
    int exitStatus = -1;
};

// The engine of EngineHost with its parts in reach (h.comPort, h.reader, h.load ...).
struct EngineHarness : EngineHost {
    explicit EngineHarness(double scale = 1.0) : EngineHost(scale) {}
    explicit EngineHarness(VirtualTime v) : EngineHost(v) {}
    EngineHarness(VirtualTime v, LineOpener devices) : EngineHost(v, std::move(devices)) {}
    EngineHarness(double scale, LineOpener devices) : EngineHost(scale, std::move(devices)) {}

    LoaderConfig& config = parts.config;
    const StopRequest& stop = parts.stop;
    ComPort& comPort = parts.port;
    ProgressModel& progress = parts.progress;
    StatusLightController& lights = parts.lights;
    CommandExchange& link = parts.link;
    const ClockTimer& commandTimer = parts.link.commandTimer();
    PortDiscovery& discovery = parts.discovery;
    FileUpload& upload = parts.upload;
    LoadCommands& load = parts.load;
    ScriptInterpreter& interpreter = parts.interpreter;
    ScriptReader& reader = parts.reader;

    // The stop request the window's close makes, with the port still open: what the parts the
    // request reaches (a prompt wait, an upload between blocks) do with it before the port closes.
    void setEnding() {
        parts.stop.ending = true;
        comPort.setEnding(true);
    }
    // Opens COMn directly (no probe).
    bool openPort(int n = 1) {
        comPort.setComNumber(n);
        return comPort.open();
    }
    // Finds the unit on COMn as start-up does.
    bool connect(int n = 1) { return discovery.probePort(n, interpreter.prompts()); }
    // Bytes handed to the port so far.
    qint64 sent() const { return comPort.bytesWrittenTotal(); }
    // Writes a script file into dir and runs it as the script button does.
    int runScript(const QString& dir, const QByteArray& text);
};

// Which prompts the engine's waits look for, read from its trace (which it switches on).
struct PromptWaits {
    explicit PromptWaits(Engine& engine) {
        engine.setTrace([this](const QString& line) { trace << line; });
    }
    // A trace the test collected itself.
    explicit PromptWaits(const QStringList& lines) : trace(lines) {}
    QStringList trace;
    // The prompt the last prompt wait looked for, as the trace writes it ('>'); null when no
    // wait ran.
    QString last() const {
        static const QRegularExpression wait(
            QStringLiteral("^wait for prompt ('(?:[^'\\\\]|\\\\.)*')"));
        for (auto it = trace.crbegin(); it != trace.crend(); ++it) {
            const QRegularExpressionMatch m = wait.match(*it);
            if (m.hasMatch())
                return m.captured(1);
        }
        return {};
    }
};

} // namespace flash::test

class QSocketNotifier;

namespace flash::test {

// A pseudo-terminal of the test's own, reachable as COMn: the test plays the far end by hand.
// Nothing reads its far end until reading is switched on, so what the loader sends piles up
// until the line is full; bytes written by the test arrive at the loader as deliveries.
class TestLine {
public:
    TestLine() = default;
    ~TestLine();
    TestLine(const TestLine&) = delete;
    TestLine& operator=(const TestLine&) = delete;

    // Opens the pair and points COMn of the suites' port map at the device.
    bool open(int comNumber = 1);
    // Closes the far end: the loader's side sees a hang-up.
    void hangUp();
    QString device() const { return device_; }
    // The line speed the loader set on the device (termios), in baud; -1 when unknown.
    int lineBaud() const;

    // While on, everything the loader sends is read and kept (the line drains).
    void setReading(bool on);
    // Reads what is waiting now without switching reading on.
    void readNow();
    QByteArray received() const { return received_; }
    // Sends bytes towards the loader.
    bool write(QByteArrayView bytes);

private:
    PtyPair pty_;
    int com_ = 0;
    QString device_;
    QSocketNotifier* notifier_ = nullptr; // owned
    QByteArray received_;
};

// A line of the test's own on a socket pair, COMn of the port built with its devices(): for a
// test on virtual time that plays the far end by hand (what it writes is readable by the loader
// at once, unlike on a pseudo-terminal).
class SocketLine {
public:
    SocketLine() = default;
    ~SocketLine();
    SocketLine(const SocketLine&) = delete;
    SocketLine& operator=(const SocketLine&) = delete;

    // Makes the pair, to be COMn.
    bool open(int comNumber = 1);
    // What a port opens: the line as COMn, the suites' port map for the other numbers.
    LineOpener devices() const;
    // The loader's end of the pair.
    int end() const { return line_; }
    // Sends bytes towards the loader; true when all went.
    bool write(QByteArrayView bytes);
    // Reads what the loader sent and appends it to received().
    void readNow();
    QByteArray received() const { return received_; }

private:
    int far_ = -1;
    int line_ = -1;
    int com_ = 1;
    QByteArray received_;
};

// Fills the transmit side of an open port whose far end does not read, until the tool's own
// queue holds bytes (the driver's buffer is full). Returns false when it never fills.
bool fillTransmitQueue(ComPort& port);

} // namespace flash::test
