#include "engine/Engine.h"

#include "core/Settings.h"
#include "link/SerialLine.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace flash {

Engine::Engine(LoaderView& view, Clock& clock, const PortMap& ports, QObject* parent)
    : Engine(view, clock, terminalDevices(ports), parent) {}

Engine::Engine(LoaderView& view, Clock& clock, LineOpener devices, QObject* parent)
    : QObject(parent), view_(view), clock_(clock), messages_(view), progress_(view, clock),
      port_(devices), lights_(port_, clock), link_(port_, messages_, clock, trace_),
      discovery_(port_, config_, link_, lights_, view, messages_),
      upload_(port_, link_, progress_, stop_, view, messages_, clock),
      load_(link_, upload_, messages_, clock, trace_),
      interpreter_(config_, link_, load_, port_, stop_, view, messages_, clock, trace_),
      reader_(interpreter_, stop_, view, messages_, clock, trace_) {
    connect(&port_, &ComPort::dataReceived, this, [this](const QByteArray& block) {
        link_.takeReceived(block);
        emit received(block);
    });
    connect(&port_, &ComPort::deviceLost, this, &Engine::onDeviceLost);
    connect(&port_, &ComPort::openFailed, this, &Engine::portOpenFailed);
    connect(&lights_, &StatusLightController::changed, this, [this] {
        view_.lightsChanged({lights_.cts(), lights_.dcd(), lights_.rxd(), lights_.txd()});
    });
    exitProcess_ = [](int status) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    };
}

Engine::~Engine() = default;

void Engine::onDeviceLost(const QString& reason) {
    view_.setStatusText(tr("Error! COM port %1 closed: %2").arg(port_.comNumber()).arg(reason));
}

void Engine::setEnding() {
    stop_.ending = true;
    port_.setEnding(true);
}

bool Engine::portAvailable(int n) const {
    return port_.isPortAvailable(n);
}

void Engine::applySettings(const LoaderSettings& s) {
    for (const QString& message : settingsErrorMessages(s))
        messages_.show(message);
    if (s.configuredPort)
        config_.configuredPort = *s.configuredPort;
    if (s.baud)
        port_.setBaud(*s.baud);
    if (s.dataBits)
        port_.setDataBits(*s.dataBits);
    if (s.parity)
        port_.setParity(static_cast<Parity>(*s.parity)); // 0 to 4
    if (s.stopBits)
        port_.setStopBits(*s.stopBits);
    if (s.baud || s.dataBits || s.parity || s.stopBits)
        view_.portChanged(
            {port_.comNumber(), port_.deviceName(), port_.baud(), port_.bitsPerCharacter()});
    if (s.automaticScript)
        config_.automaticScript = *s.automaticScript;
    if (s.automaticMode)
        config_.automaticMode = true;
    if (s.loaderCommand)
        config_.loaderCommand = *s.loaderCommand;
    if (s.uploadWord)
        config_.uploadWord = *s.uploadWord;
    if (s.promptChar1)
        config_.promptChar1 = *s.promptChar1;
    if (s.promptChar2)
        config_.promptChar2 = *s.promptChar2;
    interpreter_.takeSettings();
}

class Engine::Operation {
public:
    explicit Operation(Engine& engine) : engine_(engine) {
        if (engine_.operations_++ == 0)
            engine_.view_.operationChanged(true);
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
    view_.operationChanged(false);
    if (held_.isEmpty())
        return;
    // The held choices run from the event loop, in the order they came, unless the window has
    // closed meanwhile.
    QTimer::singleShot(0, this, [this] {
        const auto choices = std::exchange(held_, {});
        for (const auto& choice : choices) {
            if (stop_.ending)
                return;
            choice();
        }
    });
}

QList<int> Engine::searchOrder() const {
    QList<int> order;
    if (config_.configuredPort != 0)
        order << config_.configuredPort;
    for (const int n : {1, 2}) {
        if (!order.contains(n))
            order << n;
    }
    return order;
}

bool Engine::searchUnit() {
    Operation operation(*this);
    // The configured port first; COM1 and COM2 are searchComPorts()'s (probed again there).
    const bool found = (config_.configuredPort != 0 &&
                        discovery_.probePort(config_.configuredPort, interpreter_.prompts())) ||
                       discovery_.searchComPorts(interpreter_.prompts());
    if (found)
        lights_.setMonitoring(true);
    return found;
}

bool Engine::findUnit() {
    Operation operation(*this);
    const bool found = searchUnit();
    if (!found && !config_.automaticMode)
        discovery_.openConfiguredPort();
    lights_.setMonitoring(true);
    return found;
}

bool Engine::findUnitOn(int n) {
    Operation operation(*this);
    config_.configuredPort = n;
    const bool found = discovery_.probePort(n, interpreter_.prompts());
    if (found)
        lights_.setMonitoring(true);
    return found;
}

void Engine::choosePort(int n) {
    if (holdWhileBusy([this, n] { choosePort(n); }))
        return;
    Operation operation(*this);
    if (n == 1 || n == 2)
        discovery_.choosePort(n, interpreter_.prompts());
    else
        discovery_.chooseNoPort();
}

void Engine::searchAllPorts() {
    if (holdWhileBusy([this] { searchAllPorts(); }))
        return;
    Operation operation(*this);
    discovery_.searchAll(interpreter_.prompts());
}

void Engine::chooseBaud(int rate) {
    if (holdWhileBusy([this, rate] { chooseBaud(rate); }))
        return;
    Operation operation(*this);
    discovery_.chooseBaud(rate);
}

bool Engine::runScript(const QString& path) {
    Operation operation(*this);
    reader_.runPickedScript(path);
    return reader_.lastRunCompleted();
}

bool Engine::runAutomaticScript(const std::function<void(bool running)>& running) {
    Operation operation(*this);
    if (!port_.isOpen()) {
        messages_.show(QStringLiteral("Error!! COM port communication failed. Please check "
                                      "RS232 connection/INI settings. Exiting application"));
        return false;
    }
    view_.setStatusText(QStringLiteral("Uploading file(s). Please wait...."));
    clock_.processEvents();
    if (running)
        running(true);
    reader_.runScript(QString::fromLocal8Bit(config_.automaticScript));
    if (running)
        running(false);
    view_.setStatusText(QStringLiteral(" "));
    clock_.processEvents();
    return reader_.lastRunCompleted();
}

void Engine::uploadFile() {
    Operation operation(*this);
    upload_.upload(load_.plan(), interpreter_.afterUpload());
}

bool Engine::sendTypedKeys(QByteArrayView bytes) {
    // While an upload holds the line a typed key would land in the image: it is not sent.
    if (!link_.typedKeyAllowed())
        return false;
    if (port_.isOpen())
        port_.writeText(bytes);
    return true;
}

bool Engine::closeQuery() {
    if (upload_.done()) {
        link_.abandonReply();
        setEnding();
        // The line is given up with the window: a script between two waits (in _LD between
        // its prompt check and the header) can no longer send a header or a block.
        port_.close();
        return true;
    }
    const bool yes = view_.askYesNo(
        QStringLiteral("Loader GUI : Confirm Exit"),
        QStringLiteral("File upload in progress.\rAre you sure you want to cancel upload and "
                       "exit the application?"));
    if (!yes)
        return false;
    setEnding();
    port_.close();
    exitProcess_(0);
    return true;
}

} // namespace flash
