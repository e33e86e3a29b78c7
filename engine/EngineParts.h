#pragma once
// The composition of the loader: the parts of the device link, the script engine and the file
// transfer, each with the state it changes, built and wired through their constructors so that
// each part holds only the collaborators it uses. The engine's verbs work on them; a test builds
// its own parts and hands them to an engine, so that it reaches what it built.

#include "core/Clock.h"
#include "core/LoaderConfig.h"
#include "core/LoaderView.h"
#include "core/Messages.h"
#include "core/StopRequest.h"
#include "core/Trace.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "link/PortDiscovery.h"
#include "link/StatusLightController.h"
#include "script/LoadCommands.h"
#include "script/ScriptInterpreter.h"
#include "script/ScriptReader.h"
#include "transfer/FileUpload.h"
#include "transfer/ProgressModel.h"

namespace flash {

class PortMap;

class EngineParts {
public:
    // The port map decides which device each port number opens.
    EngineParts(LoaderView& view, Clock& clock, const PortMap& ports);
    // The port opens the devices that `devices` makes.
    EngineParts(LoaderView& view, Clock& clock, LineOpener devices);
    EngineParts(const EngineParts&) = delete;
    EngineParts& operator=(const EngineParts&) = delete;

    LoaderView& view;
    Clock& clock;

    LoaderConfig config;
    StopRequest stop;
    Trace trace;
    Messages messages;
    ProgressModel progress;
    ComPort port;
    StatusLightController lights;

    CommandExchange link;
    PortDiscovery discovery;
    FileUpload upload;
    LoadCommands load;
    ScriptInterpreter interpreter;
    ScriptReader reader;
};

} // namespace flash
