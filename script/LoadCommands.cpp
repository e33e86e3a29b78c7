#include "script/LoadCommands.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/Messages.h"
#include "core/Numbers.h"
#include "core/Trace.h"
#include "link/CommandExchange.h"
#include "script/ScriptSyntax.h"
#include "transfer/FileFacts.h"
#include "transfer/FileUpload.h"

#include <QFile>
#include <limits>

namespace flash {

UploadFileVerdict uploadFileVerdict(const QByteArray& name) {
    // Only a regular file is taken: a device or a pipe would keep the checksum reading forever.
    const std::unique_ptr<QFile> file = openRegularFile(name);
    if (!file)
        return UploadFileVerdict::CannotOpen;
    if (file->size() > std::numeric_limits<qint32>::max())
        return UploadFileVerdict::TooLarge;
    return UploadFileVerdict::Usable;
}

LineEnd LoadCommands::step(syntax::Keyword keyword, const QByteArray& line,
                           const ScriptValues& values, char monitorPrompt) {
    using syntax::Keyword;
    chain::Outcome outcome = chain::Outcome::NoArgument;
    UploadEnd uploadEnd = UploadEnd::Complete;
    switch (keyword) {
    case Keyword::LF:
        outcome = takeUploadFile(line);
        break;
    case Keyword::LA:
        outcome = takeLoadAddress(line);
        break;
    case Keyword::LV:
        outcome = takeVersion(line);
        break;
    case Keyword::LD:
        outcome = startUpload(values, monitorPrompt, uploadEnd);
        break;
    default:
        return LineEnd::GoOn;
    }
    plan_.steps = chain::after(keyword, outcome, plan_.steps);
    if (keyword == Keyword::LD && outcome != chain::Outcome::Taken)
        return LineEnd::Fail;
    // A file that no longer opened sent nothing: the script goes on.
    const bool stops = uploadEnd != UploadEnd::Complete && uploadEnd != UploadEnd::NotOpened;
    return stops ? LineEnd::Stop : LineEnd::GoOn;
}

chain::Outcome LoadCommands::takeUploadFile(const QByteArray& line) {
    const auto arg = syntax::afterFirstBlank(line);
    if (!arg)
        return chain::Outcome::NoArgument;
    // The name is the bytes of the script, opened as they stand; a message shows them escaped.
    plan_.path = keptText(*arg, kMaxUploadPath);
    const QByteArray& name = plan_.path;
    switch (uploadFileVerdict(name)) {
    case UploadFileVerdict::CannotOpen:
        messages_.show(QStringLiteral("Error! Unable to open file %1. Cannot upload file.")
                           .arg(displayName(name)));
        return chain::Outcome::Refused;
    case UploadFileVerdict::TooLarge:
        messages_.show(QStringLiteral("Error! File %1 is too large to upload. Cannot upload file.")
                           .arg(displayName(name)));
        return chain::Outcome::Refused;
    case UploadFileVerdict::Usable:
        break;
    }
    if (trace_.on())
        trace_(QStringLiteral("upload file: %1").arg(Trace::quoted(name)));
    return chain::Outcome::Taken;
}

chain::Outcome LoadCommands::takeLoadAddress(const QByteArray& line) {
    const auto arg = syntax::afterFirstBlank(line);
    if (!arg)
        return chain::Outcome::NoArgument;
    // A cut address would flash to the wrong place: refuse it instead.
    if (!syntax::loadAddressFits(*arg)) {
        messages_.show(
            QStringLiteral("Error! Load address longer than 49 characters. Cannot upload file."));
        return chain::Outcome::Refused;
    }
    plan_.loadAddress = keptText(*arg, kMaxLoadAddress);
    if (!upload_.takeChecksum(plan_))
        return chain::Outcome::Refused;
    if (trace_.on())
        trace_(QStringLiteral("load address %1; the file has %2 bytes, checksum %3")
                   .arg(Trace::quoted(plan_.loadAddress))
                   .arg(plan_.fileSize)
                   .arg(plan_.checksum, 0, 16));
    return chain::Outcome::Taken;
}

chain::Outcome LoadCommands::takeVersion(const QByteArray& line) {
    const auto arg = syntax::afterFirstBlank(line);
    if (!arg)
        return chain::Outcome::NoArgument;
    if (!syntax::versionFits(*arg)) {
        messages_.show(
            QStringLiteral("Error! Version text longer than 89 characters. Cannot upload file."));
        return chain::Outcome::Refused;
    }
    QByteArray version = *arg;
    for (char& c : version) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    plan_.version = keptText(version, kMaxVersion);
    if (version == "DATE")
        upload_.takeFileDate(plan_);
    if (trace_.on())
        trace_(QStringLiteral("version: %1").arg(Trace::quoted(plan_.version)));
    return chain::Outcome::Taken;
}

chain::Outcome LoadCommands::startUpload(const ScriptValues& values, char monitorPrompt,
                                         UploadEnd& uploadEnd) {
    const QByteArray& name = plan_.path;

    // The file is opened once: its facts are checked on the open file, and the header and the
    // blocks come from it, so a file replaced by name after this point changes nothing sent.
    // The header must describe the bytes that follow it: the file must still be what its
    // checksum was taken from.
    const std::unique_ptr<QFile> file = openRegularFile(name);
    const FileSum now = file ? fileSum(*file) : FileSum{};
    if (!now.opened || now.size != plan_.fileSize || now.checksum != plan_.checksum ||
        !file->seek(0)) {
        messages_.show(
            QStringLiteral("Error! File %1 has changed since its checksum was taken. Exiting "
                           "script.")
                .arg(displayName(name)));
        return chain::Outcome::Refused;
    }

    // The check looks for the prompt the last wait looked for: the loader's after a _TC, and
    // for a script without one what the port search or an earlier script left. A unit that
    // answers with its other prompt and then waits will not send this one: each wait ends as
    // soon as that is clear.
    const UnitPrompts prompts{monitorPrompt, values.loaderPrompt};
    const char prompt = link_.lastPrompt();
    const CommandExchange::PromptWait check{prompt, "\r", kShortPromptTicks,
                                            prompts.otherThan(prompt)};
    bool ok = link_.waitForPrompt(check);
    if (!ok)
        ok = link_.waitForPrompt(check);
    if (!ok) {
        messages_.show(
            QStringLiteral("Error! Unable to receive prompt before upload.... Exiting script."));
        return chain::Outcome::Refused;
    }

    // From the header line to the end of the prompt recovery the line belongs to the upload:
    // a typed key would land in the image.
    const CommandExchange::TypedKeysHold hold(link_);
    link_.sendNoWait(syntax::headerLine(values.uploadWord, plan_.loadAddress, plan_.fileSize,
                                        plan_.checksum, plan_.version));
    clock_.sleep(500);
    clock_.processEvents();
    if (trace_.on())
        trace_(QStringLiteral("upload of %1 begins").arg(Trace::quoted(name)));
    uploadEnd = upload_.upload(plan_, *file, {values.postUploadPauseMs, values.loaderPrompt});
    lastUploadEnd_ = uploadEnd;
    if (trace_.on())
        trace_(QStringLiteral("upload of %1 ended").arg(Trace::quoted(name)));
    return chain::Outcome::Taken;
}

} // namespace flash
