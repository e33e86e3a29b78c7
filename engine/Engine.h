#pragma once
// The engine: the verbs of the loader and their policy (one operation at a time, held choices,
// the close query), working on the parts of the device link, the script engine and the file
// transfer (EngineParts): parts of its own, or parts the caller built. The front ends (the
// window, the console runner) use its few verbs; the engine reaches the screen only through the
// view.

#include "engine/EngineParts.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>

namespace flash {

class PortMap;
struct LoaderSettings;

class Engine : public QObject {
    Q_OBJECT
public:
    // The engine on parts of its own. The port map decides which device each port number opens.
    Engine(LoaderView& view, Clock& clock, const PortMap& ports, QObject* parent = nullptr);
    // The engine on parts of its own; the port opens the devices that `devices` makes.
    Engine(LoaderView& view, Clock& clock, LineOpener devices, QObject* parent = nullptr);
    // The engine on the caller's parts, which outlive it (their view and clock are the engine's).
    explicit Engine(EngineParts& parts, QObject* parent = nullptr);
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
        parts_.reader.setPreparedText(text, readError);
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
    bool ending() const { return parts_.stop.ending; }
    // Closes the port (the device and its lock are released).
    void closePort() { parts_.port.close(); }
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
    void setTrace(Trace::Sink sink) { parts_.trace.setSink(std::move(sink)); }

signals:
    // Every delivery of received bytes (the terminal pane and the console runner's traffic).
    void received(const QByteArray& bytes);
    // Opening `device` failed for the reason.
    void portOpenFailed(const QString& device, const QString& reason);
    // The open device wants something told (see ComPort::warned()).
    void portWarned(const QString& device, const QString& text);

private:
    Engine(std::unique_ptr<EngineParts> own, QObject* parent);
    // The signals of the parts that reach the engine's own signals and the view.
    void connectParts();

    void onDeviceLost(const QString& reason);
    void setEnding();

    class Operation;
    // Holds the choice while an operation runs (true: held, do nothing now).
    bool holdWhileBusy(std::function<void()> choice);
    void operationEnded();
    int operations_ = 0;
    QList<std::function<void()>> held_;

    std::unique_ptr<EngineParts> own_; // the parts when the engine built its own
    EngineParts& parts_;
    std::function<void(int)> exitProcess_;
};

} // namespace flash
