#pragma once
// The engine: the composition root of the loader. It owns the parts of the device link, the
// script engine and the file transfer, each with the state it changes, and hands each part only
// the collaborators it uses. The front ends (the window, the console runner) use its few verbs; the
// engine reaches the screen only through the view.

#include "core/Clock.h"
#include "core/LoaderConfig.h"
#include "core/Messages.h"
#include "core/StopRequest.h"
#include "core/Trace.h"
#include "core/View.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "link/PortDiscovery.h"
#include "link/StatusLightController.h"
#include "script/LoadCommands.h"
#include "script/ScriptInterpreter.h"
#include "script/ScriptReader.h"
#include "transfer/FileUpload.h"
#include "transfer/ProgressModel.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <functional>
#include <utility>

namespace flash {

class PortMap;
struct LoaderSettings;

namespace test {
struct EngineProbe;
}

class Engine : public QObject {
    Q_OBJECT
public:
    // The port map decides which device each port number opens.
    Engine(LoaderView& view, Clock& clock, const PortMap& ports, QObject* parent = nullptr);
    // The port opens the devices that `devices` makes.
    Engine(LoaderView& view, Clock& clock, LineOpener devices, QObject* parent = nullptr);
    ~Engine() override;

    // Applies the port, framing, prompt, loader command, command word, AUTOMATIC and script
    // positions of the settings; shows the baud message for an invalid rate.
    void applySettings(const LoaderSettings& settings);

    // ---- Finding the unit
    // The order of the search: the configured port (when there is one), then COM1 and COM2,
    // each number once.
    QList<int> searchOrder() const;
    // Whether COMn names a serial device (or a test line) that a search could open.
    bool portAvailable(int n) const;
    // Start-up's search in that order; openConfiguredPort when nothing answered outside AUTOMATIC
    // mode; the status lights go on. True when the unit answered.
    bool findUnit();
    // The search alone, without the fallback open (a configured COM1 or COM2 is probed again in
    // its place); the status lights go on when the unit answered.
    bool searchUnit();
    // Probes COMn alone (it becomes the configured port); the lights go on when it answered.
    bool findUnitOn(int n);

    // ---- The port and baud menus
    // COMn (1 or 2) probed and chosen; 0 closes the port and chooses none.
    void choosePort(int n);
    void searchAllPorts();
    // The port takes the rate at once, open or closed; the baud label follows.
    void chooseBaud(int rate);

    // ---- Scripts
    // What the script button does once the operator has picked `path`; true when the run ended
    // by its end or _FI without a stop request.
    bool runScript(const QString& path);
    // The next script run reads this text, read beforehand from a stream, in place of its file
    // (see ScriptReader::setPreparedText).
    void setPreparedScript(const QByteArray& text, const QString& readError = {}) {
        reader_.setPreparedText(text, readError);
    }
    // AUTOMATIC mode's run of the configured script. With the port closed only the message is
    // shown (false). `running` is told before and after the script (the window locks itself).
    bool runAutomaticScript(const std::function<void(bool running)>& running = {});
    // The hidden upload button: uploads the file the script has prepared.
    void uploadFile();

    // ---- One operation at a time
    // The verbs that talk to the unit (finding it, a script, an upload, a port, search or rate
    // choice) run one at a time. A port, search or rate choice that comes while one runs (from
    // an event processed inside it) is held and done once the last one has ended, in the order
    // they came, unless the window has closed meanwhile; so nothing changes the port, the rate
    // or the prompt wait under a running exchange. The view hears when the first begins and the
    // last ends.
    bool operationRunning() const { return operations_ > 0; }

    // ---- The terminal pane
    // Sends bytes the operator typed; false (nothing sent) while an upload holds the line. On
    // a closed port the bytes are dropped.
    bool sendTypedKeys(QByteArrayView bytes);

    // ---- Closing
    // The main window is about to close: true when it may close. Outside an upload this also
    // ends a pending reply wait, closes the port (nothing more goes to the unit) and makes the
    // running script stop before its next line; during an upload the operator is asked, and
    // Yes ends the process at once with status 0.
    bool closeQuery();
    // Set once the main window has closed outside an upload.
    bool ending() const { return stop_.ending; }
    // Closes the port (the device and its lock are released).
    void closePort() { port_.close(); }
    // Ends the process at once with the status.
    void exitProcess(int status) { exitProcess_(status); }
    // Replaces what ends the process (the window hides itself first; tests keep the status);
    // returns the ending it replaces.
    std::function<void(int)> setExitProcess(std::function<void(int)> exit) {
        return std::exchange(exitProcess_, std::move(exit));
    }

    // ---- Tracing
    // Every line of the trace (texts sent, prompt waits, replies, comparisons, script lines)
    // goes to the sink; an empty sink (the default) switches tracing off.
    void setTrace(Trace::Sink sink) { trace_.setSink(std::move(sink)); }

signals:
    // Every delivery of received bytes (the terminal pane and the console runner's traffic).
    void received(const QByteArray& bytes);
    // Opening `device` failed for the reason.
    void portOpenFailed(const QString& device, const QString& reason);

private:
    friend struct test::EngineProbe;

    void onDeviceLost(const QString& reason);
    void setEnding();

    class Operation;
    // Holds the choice while an operation runs (true: held, do nothing now).
    bool holdWhileBusy(std::function<void()> choice);
    void operationEnded();
    int operations_ = 0;
    QList<std::function<void()>> held_;

    LoaderView& view_;
    Clock& clock_;
    std::function<void(int)> exitProcess_;

    LoaderConfig config_;
    StopRequest stop_;
    Trace trace_;
    Messages messages_;
    ProgressModel progress_;
    ComPort port_;
    StatusLightController lights_;

    CommandExchange link_;
    PortDiscovery discovery_;
    FileUpload upload_;
    LoadCommands load_;
    ScriptInterpreter interpreter_;
    ScriptReader reader_;
};

} // namespace flash
