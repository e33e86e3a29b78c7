#pragma once
// The suites' way into the engine's parts: what a front end never touches, a test sets up and
// checks. Only tests include this.

#include "engine/Engine.h"

namespace flash::test {

struct EngineProbe {
    explicit EngineProbe(Engine& e)
        : config(e.config_), stop(e.stop_), comPort(e.port_), progress(e.progress_),
          lights(e.lights_), link(e.link_), commandTimer(e.link_.commandTimer()),
          discovery(e.discovery_), upload(e.upload_), load(e.load_), interpreter(e.interpreter_),
          reader(e.reader_), engine_(e) {}

    LoaderConfig& config;
    const StopRequest& stop;
    ComPort& comPort;
    ProgressModel& progress;
    StatusLightController& lights;
    CommandExchange& link;
    const ClockTimer& commandTimer;
    PortDiscovery& discovery;
    FileUpload& upload;
    LoadCommands& load;
    ScriptInterpreter& interpreter;
    ScriptReader& reader;

    // An error message as the parts show it (counted).
    void showMessage(const QString& text) { engine_.messages_.show(text); }
    // An upload holds the line (false) or has ended (true), as the close query sees it.
    void setUploadDone(bool done) { upload.done_ = done; }
    // What the close query does to a running script and its waits.
    void setEnding() { engine_.setEnding(); }

private:
    Engine& engine_;
};

inline EngineProbe inside(Engine& engine) {
    return EngineProbe(engine);
}

} // namespace flash::test
