/*
 * Turns the front end's requests into calls on the parts and decides when each may run. Verbs that
 * talk to the unit count themselves in operations_; a port, search or rate choice that arrives
 * while the count is above zero is parked in held_ and replayed from the event loop once the count
 * is back at zero. Received bytes go from the port to the command exchange and then out through
 * received(), while a lost device, new settings and the lights reach the view. Closing sets the
 * ending flags first and then closes the port, so that waits and scripts still on the stack can
 * unwind.
 */
#include "engine/Engine.h"

#include "core/Settings.h"
#include "link/PortDevices.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace flash {

namespace {

// std::_Exit runs no destructors and no atexit handlers and need not flush stdio, so text still
// buffered in the two standard streams is pushed out by hand first.
void exitAtOnce(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace

Engine::Engine(LoaderView& view, Clock& clock, const PortMap& ports, QObject* parent)
    : Engine(view, clock, portDevices(ports), parent) {}

Engine::Engine(LoaderView& view, Clock& clock, LineOpener devices, QObject* parent)
    : Engine(std::make_unique<EngineParts>(view, clock, std::move(devices)), parent) {}

// parts_ is bound to *own_, which works because the header declares own_ before parts_: members
// are initialised in declaration order, whatever this list says.
Engine::Engine(std::unique_ptr<EngineParts> own, QObject* parent)
    : QObject(parent), own_(std::move(own)), parts_(*own_), exitProcess_(exitAtOnce) {
    connectParts();
}

Engine::Engine(EngineParts& parts, QObject* parent)
    : QObject(parent), parts_(parts), exitProcess_(exitAtOnce) {
    connectParts();
}

void Engine::connectParts() {
    connect(&parts_.port, &ComPort::dataReceived, this, [this](const QByteArray& block) {
        parts_.link.takeReceived(block);
        emit received(block);
    });
    connect(&parts_.port, &ComPort::deviceLost, this, &Engine::onDeviceLost);
    connect(&parts_.port, &ComPort::openFailed, this, &Engine::portOpenFailed);
    connect(&parts_.port, &ComPort::warned, this, &Engine::portWarned);
    connect(&parts_.lights, &StatusLightController::changed, this, [this] {
        const StatusLightController& lights = parts_.lights;
        parts_.view.lightsChanged({lights.cts(), lights.dcd(), lights.rxd(), lights.txd()});
    });
}

Engine::~Engine() = default;

void Engine::onDeviceLost(const QString& reason) {
    // The port has already closed itself when this arrives, but closing keeps its COM number, so
    // the message can still name it.
    parts_.view.setStatusText(
        tr("Error! COM port %1 closed: %2").arg(parts_.port.comNumber()).arg(reason));
}

void Engine::setEnding() {
    parts_.stop.ending = true;
    parts_.port.setEnding(true);
}

bool Engine::portAvailable(int n) const {
    return parts_.port.isPortAvailable(n);
}

void Engine::applySettings(const LoaderSettings& s) {
    for (const QString& message : settingsErrorMessages(s))
        parts_.messages.show(message);
    if (s.configuredPort)
        parts_.config.configuredPort = *s.configuredPort;
    // Values the settings leave out keep what the port has: with only a baud of 19200 given, data
    // bits, parity and stop bits stay as they are, and the port is set once for all four.
    if (s.baud || s.dataBits || s.parity || s.stopBits) {
        Framing framing = parts_.port.framing();
        framing.baud = s.baud.value_or(framing.baud);
        framing.dataBits = s.dataBits.value_or(framing.dataBits);
        if (s.parity)
            framing.parity = static_cast<Parity>(*s.parity); // 0 to 4
        framing.stopBits = s.stopBits.value_or(framing.stopBits);
        parts_.port.setFraming(framing);
        // Read back from the port, not taken from the settings, since the port puts its old rate
        // back when the device refuses the new one.
        parts_.view.portChanged({parts_.port.comNumber(), parts_.port.deviceName(),
                                 parts_.port.baud(), parts_.port.bitsPerCharacter()});
    }
    if (s.automaticScript)
        parts_.config.automaticScript = *s.automaticScript;
    if (s.automaticMode)
        parts_.config.automaticMode = true;
    if (s.loaderCommand)
        parts_.config.loaderCommand = *s.loaderCommand;
    if (s.uploadWord)
        parts_.config.uploadWord = *s.uploadWord;
    if (s.promptChar1)
        parts_.config.promptChar1 = *s.promptChar1;
    if (s.promptChar2)
        parts_.config.promptChar2 = *s.promptChar2;
    parts_.interpreter.takeSettings();
}

// Counts an operation for as long as the object lives, so early returns are covered too.
// Operations nest: findUnit() calls searchUnit(), the count goes 0, 1, 2, 1, 0, and the view hears
// one start and one end.
class Engine::Operation {
public:
    explicit Operation(Engine& engine) : engine_(engine) {
        if (engine_.operations_++ == 0)
            engine_.parts_.view.operationChanged(true);
    }
    ~Operation() {
        if (--engine_.operations_ == 0)
            engine_.operationEnded();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    Engine& engine_;
};

bool Engine::holdWhileBusy(std::function<void()> choice) {
    if (operations_ == 0)
        return false;
    held_.append(std::move(choice));
    return true;
}

void Engine::operationEnded() {
    parts_.view.operationChanged(false);
    if (held_.isEmpty())
        return;
    // The held choices run from the event loop, in the order they came, unless the window has
    // closed meanwhile.
    QTimer::singleShot(0, this, [this] {
        // The list is emptied before the first choice runs. Each choice calls its verb again and
        // so opens an operation of its own; a choice that arrives during it lands in the fresh
        // held_ and gets a later turn. If another operation is already running here, the verb just
        // parks itself again.
        const auto choices = std::exchange(held_, {});
        for (const auto& choice : choices) {
            if (parts_.stop.ending)
                return;
            choice();
        }
    });
}

QList<int> Engine::searchOrder() const {
    // Configured port 2 gives 2, 1; port 5 gives 5, 1, 2; port 0, which stands for none, gives 1,
    // 2.
    QList<int> order;
    if (parts_.config.configuredPort != 0)
        order << parts_.config.configuredPort;
    for (const int n : {1, 2}) {
        if (!order.contains(n))
            order << n;
    }
    return order;
}

bool Engine::searchUnit() {
    Operation operation(*this);
    // The configured port first; COM1 and COM2 are searchComPorts()'s (probed again there, but
    // for a network port that could not be reached).
    parts_.discovery.beginSearch();
    const bool found =
        (parts_.config.configuredPort != 0 &&
         parts_.discovery.probePort(parts_.config.configuredPort, parts_.interpreter.prompts())) ||
        parts_.discovery.searchComPorts(parts_.interpreter.prompts());
    if (found)
        parts_.lights.setMonitoring(true);
    return found;
}

bool Engine::findUnit() {
    Operation operation(*this);
    const bool found = searchUnit();
    if (!found && !parts_.config.automaticMode)
        parts_.discovery.openConfiguredPort();
    parts_.lights.setMonitoring(true);
    return found;
}

bool Engine::findUnitOn(int n) {
    Operation operation(*this);
    // Stored before the probe and kept when nothing answers, so later searches start from this
    // port.
    parts_.config.configuredPort = n;
    const bool found = parts_.discovery.probePort(n, parts_.interpreter.prompts());
    if (found)
        parts_.lights.setMonitoring(true);
    return found;
}

void Engine::choosePort(int n) {
    if (holdWhileBusy([this, n] { choosePort(n); }))
        return;
    Operation operation(*this);
    if (n == 1 || n == 2)
        parts_.discovery.choosePort(n, parts_.interpreter.prompts());
    else
        parts_.discovery.chooseNoPort();
}

void Engine::searchAllPorts() {
    if (holdWhileBusy([this] { searchAllPorts(); }))
        return;
    Operation operation(*this);
    parts_.discovery.searchAll(parts_.interpreter.prompts());
}

void Engine::chooseBaud(int rate) {
    if (holdWhileBusy([this, rate] { chooseBaud(rate); }))
        return;
    Operation operation(*this);
    parts_.discovery.chooseBaud(rate);
}

bool Engine::runScript(const QString& path) {
    Operation operation(*this);
    parts_.reader.runPickedScript(path);
    return parts_.reader.lastRunCompleted();
}

bool Engine::runAutomaticScript(const std::function<void(bool running)>& running) {
    Operation operation(*this);
    if (!parts_.port.isOpen()) {
        parts_.messages.show(QStringLiteral("Error!! COM port communication failed. Please check "
                                            "RS232 connection/INI settings. Exiting application"));
        return false;
    }
    parts_.view.setStatusText(QStringLiteral("Uploading file(s). Please wait...."));
    // Gives the view a chance to paint the status text before the script takes over; choices made
    // in these events are held, since the operation is already counted.
    parts_.clock.processEvents();
    if (running)
        running(true);
    parts_.reader.runScript(QString::fromLocal8Bit(parts_.config.automaticScript));
    if (running)
        running(false);
    parts_.view.setStatusText(QStringLiteral(" "));
    parts_.clock.processEvents();
    return parts_.reader.lastRunCompleted();
}

void Engine::uploadFile() {
    Operation operation(*this);
    parts_.upload.upload(parts_.load.plan(), parts_.interpreter.afterUpload());
}

bool Engine::sendTypedKeys(QByteArrayView bytes) {
    // While an upload holds the line a typed key would land in the image: it is not sent.
    if (!parts_.link.typedKeyAllowed())
        return false;
    if (parts_.port.isOpen())
        parts_.port.writeText(bytes);
    return true;
}

bool Engine::closeQuery() {
    if (parts_.upload.done()) {
        parts_.link.abandonReply();
        setEnding();
        // The line is given up with the window: a script between two waits (in _LD between
        // its prompt check and the header) can no longer send a header or a block.
        parts_.port.close();
        return true;
    }
    const bool yes = parts_.view.askYesNo(
        QStringLiteral("Loader GUI : Confirm Exit"),
        QStringLiteral("File upload in progress.\rAre you sure you want to cancel upload and "
                       "exit the application?"));
    if (!yes)
        return false;
    setEnding();
    parts_.port.close();
    exitProcess_(0);
    // A replaced exitProcess_ may return, as a test's does; the caller is then told that the
    // window may close.
    return true;
}

} // namespace flash
