#pragma once
// The engine: the single loader state and every operation of the device link, the script
// engine and the file transfer. It reaches the screen only through the view.

#include "app/Clock.h"
#include "app/LoaderState.h"
#include "app/View.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "link/PortDiscovery.h"
#include "link/StatusLights.h"
#include "script/LoadCommands.h"
#include "script/ScriptInterpreter.h"
#include "script/ScriptReader.h"
#include "transfer/FileUpload.h"
#include "transfer/ProgressModel.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace flash {

struct LoaderSettings;

inline constexpr char kVersionText[] = "1.06 Beta";

class Engine : public QObject {
    Q_OBJECT
public:
    Engine(LoaderView& view, Clock& clock, QObject* parent = nullptr);
    ~Engine() override;

    LoaderView& view;
    Clock& clock;

    LoaderState st;
    ProgressModel ProgressForm;
    ComPort ApdComPort1;
    StatusLightController ApdSLController1;
    QTimer CommandTimer;

    CommandExchange link;
    PortDiscovery discovery;
    ScriptReader reader;
    ScriptInterpreter interpreter;
    LoadCommands load;
    FileUpload upload;

    // Shows an error message (counted), first putting it into message_text unless told not to.
    void showMessage(const QString& text, bool keepInMessageText = true);
    void setStatus(const QString& text) { view.setStatusText(text); }
    void enable_btns() { view.setScriptButtonsEnabled(true); }
    void disable_btns() { view.setScriptButtonsEnabled(false); }

    // Applies the port, framing, prompt, loader command, command word, AUTOMATIC and script
    // positions of the settings; shows the baud message for an invalid rate.
    void applySettings(const LoaderSettings& settings);

    // Start-up's search: the configured port, then COM1 and COM2; open_com_port when nothing
    // answered outside AUTOMATIC mode. 1 found, -1 not found.
    int findUnit();
    // The search alone, without the fallback open: the configured port, then COM1 and COM2 (a
    // configured COM1 or COM2 is probed again there). True when the unit answered.
    bool searchUnit();

    // The main window is about to close: true when it may close. Outside an upload this also
    // ends a pending reply wait, closes the port (nothing more goes to the unit) and makes the
    // running script stop before its next line; during
    // an upload the operator is asked, and Yes ends the process at once with status 0.
    bool closeQuery();
    // Ends the process at once with the status (replaced by tests).
    std::function<void(int)> exitProcess;

    // Set once the main window has closed outside an upload.
    bool ending() const { return ending_; }
    void setEnding();

    // Counts the error messages shown (the console runner's exit status depends on them).
    int errorMessagesShown() const { return errorMessages_; }

private:
    void onDeviceLost(const QString& reason);

    bool ending_ = false;
    int errorMessages_ = 0;
};

} // namespace flash
