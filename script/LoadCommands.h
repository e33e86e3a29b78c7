#pragma once
// The load commands that prepare an upload step by step and start it: _LF, _LA, _LV and _LD.

#include "script/LoadChain.h"
#include "script/ScriptState.h"
#include "transfer/FileUpload.h"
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

class LoadCommands {
public:
    LoadCommands(CommandExchange& link, FileUpload& upload, Messages& messages, const Clock& clock,
                 const Trace& trace)
        : link_(link), upload_(upload), messages_(messages), clock_(clock), trace_(trace) {}

    // One of the upload steps _LF, _LA, _LV and _LD that runs by the order of the steps (see
    // LoadChain.h), with the state it leaves; the script's values give the unit's prompts, the
    // command word and the pause after the upload. Fail: the file of an _LD has changed since
    // its checksum was taken, or the unit showed no prompt before the upload; Stop: the upload
    // did not end complete (a file that no longer opens aside).
    LineEnd step(syntax::Keyword keyword, const QByteArray& line, const ScriptValues& values,
                 char monitorPrompt);

    // The upload the steps have prepared so far, with how far they have come.
    const UploadPlan& plan() const { return plan_; }
    // How the upload of the last _LD that began one ended (Complete before any).
    UploadEnd lastUploadEnd() const { return lastUploadEnd_; }

private:
    chain::Outcome takeUploadFile(const QByteArray& line);  // _LF
    chain::Outcome takeLoadAddress(const QByteArray& line); // _LA
    chain::Outcome takeVersion(const QByteArray& line);     // _LV
    // _LD; `uploadEnd` tells how an upload that began ended.
    chain::Outcome startUpload(const ScriptValues& values, char monitorPrompt,
                               UploadEnd& uploadEnd);

    UploadPlan plan_;
    UploadEnd lastUploadEnd_ = UploadEnd::Complete;
    CommandExchange& link_;
    FileUpload& upload_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
};

} // namespace flash
