#pragma once
// The load commands that prepare an upload step by step and start it: _LP, _LC, _LF, _LA, _LV
// and _LD.

#include "script/LoadChain.h"
#include "transfer/UploadPlan.h"

#include <QByteArray>
#include <QString>

namespace flash {

// What _LF makes of an upload file, named by the bytes of the script: only a regular file that
// opens for reading and is at most 2 GiB - 1 bytes long is taken.
enum class UploadFileVerdict { Usable, CannotOpen, TooLarge };
UploadFileVerdict uploadFileVerdict(const QByteArray& name);

class Clock;
class CommandExchange;
class FileUpload;
class Messages;
class Trace;
struct LoaderConfig;

class LoadCommands {
public:
    LoadCommands(LoaderConfig& config, CommandExchange& link, FileUpload& upload,
                 Messages& messages, const Clock& clock, const Trace& trace)
        : config_(config), link_(link), upload_(upload), messages_(messages), clock_(clock),
          trace_(trace) {}

    void cmdLP(const QByteArray& line);
    void cmdLC(const QByteArray& line);
    // One of the upload steps _LF, _LA, _LV and _LD that runs by the order of the steps (see
    // LoadChain.h), with the state it leaves. false when the script stops: the file of an _LD
    // has changed since its checksum was taken, or the unit showed no prompt before the upload.
    bool step(syntax::Keyword keyword, const QByteArray& line);

    // The upload the steps have prepared so far, with how far they have come.
    const UploadPlan& plan() const { return plan_; }

private:
    chain::Outcome cmdLF(const QByteArray& line);
    chain::Outcome cmdLA(const QByteArray& line);
    chain::Outcome cmdLV(const QByteArray& line);
    chain::Outcome cmdLD();

    UploadPlan plan_;
    LoaderConfig& config_;
    CommandExchange& link_;
    FileUpload& upload_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
};

} // namespace flash
