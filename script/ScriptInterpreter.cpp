#include "script/ScriptInterpreter.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/LoaderConfig.h"
#include "core/LoaderView.h"
#include "core/Messages.h"
#include "core/Numbers.h"
#include "core/StopRequest.h"
#include "core/Trace.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "script/LoadChain.h"
#include "script/LoadCommands.h"
#include "script/ScriptSyntax.h"

#include <QByteArray>
#include <algorithm>
#include <limits>

namespace flash {

namespace {

// Why a line did nothing: a keyword that is no command, or a load command out of its order.
QString ignoredText(QByteArrayView line) {
    const QByteArrayView keyword = line.first(std::min<qsizetype>(3, line.size()));
    if (keyword == "_LA")
        return QStringLiteral("ignored: _LA needs a successful _LF before it");
    if (keyword == "_LV")
        return QStringLiteral("ignored: _LV needs a successful _LA before it");
    if (keyword == "_LD")
        return QStringLiteral("ignored: _LD needs a successful _LV before it");
    return QStringLiteral("ignored: no command ") + Trace::quoted(keyword);
}

} // namespace

ScriptInterpreter::LineRun ScriptInterpreter::runLine(const QByteArray& line) {
    LineRun run;
    run.end = execute(line, run);
    return run;
}

namespace {

LineEnd goOnIf(bool ok) {
    return ok ? LineEnd::GoOn : LineEnd::Fail;
}

} // namespace

LineEnd ScriptInterpreter::execute(const QByteArray& stored, LineRun& run) {
    if (!stored.startsWith('_'))
        return LineEnd::GoOn;
    // A NUL byte read from the file ends the line there.
    const QByteArray line =
        syntax::commandText(stored.first(std::min<qsizetype>(stored.size(), kMaxCommandLine)))
            .toByteArray();

    using syntax::Keyword;
    LineEnd end = LineEnd::GoOn;
    const Keyword keyword = syntax::keywordOf(line);
    switch (keyword) {
    case Keyword::SC:
        end = goOnIf(sendCommand(line));
        break;
    case Keyword::TC:
        end = goOnIf(waitForLoaderMode(line));
        break;
    case Keyword::DM:
        showScriptMessage(line);
        break;
    case Keyword::DY:
        pauseScript(line);
        break;
    case Keyword::LP:
        setUploadPause(line);
        break;
    case Keyword::LC:
        setUploadWord(line);
        break;
    // The upload steps: each runs only in the order of the steps.
    case Keyword::LF:
    case Keyword::LA:
    case Keyword::LV:
    case Keyword::LD:
        if (chain::runs(keyword, load_.plan().steps))
            end = load_.step(keyword, line, values_, config_.promptChar1);
        else if (trace_.on())
            trace_(ignoredText(line));
        break;
    case Keyword::PC:
        setLoaderPrompt(line);
        break;
    case Keyword::QC:
        end = queryUnit(line);
        break;
    case Keyword::CE:
        end = compareReply(line, false, run);
        break;
    case Keyword::CS:
        end = compareReply(line, true, run);
        break;
    case Keyword::FI:
        end = LineEnd::Finish;
        break;
    case Keyword::SL:
        end = goOnIf(setControlLine(line));
        break;
    case Keyword::None:
        if (trace_.on())
            trace_(ignoredText(line));
        break;
    }

    if (end != LineEnd::Fail)
        ++run.rows;
    return end;
}

bool ScriptInterpreter::sendCommand(const QByteArray& line) {
    const auto arg = syntax::quotedArgument(line);
    if (!arg)
        return true;
    const QByteArray command = syntax::convertCaretM(*arg + '\r', '\r');
    // A command that cannot go out on a closed port must not let the script carry on as if it
    // had gone out. (A full transmit buffer shows its own message and the script goes on.)
    if (!link_.sendNoWait(command) && !port_.isOpen()) {
        link_.portClosedFailure();
        return false;
    }
    clock_.sleep(200);
    clock_.processEvents();
    return true;
}

bool ScriptInterpreter::waitForLoaderMode(const QByteArray& line) {
    const auto arg = syntax::quotedArgument(line);
    if (!arg)
        return true;
    const QByteArray text = syntax::convertCaretM(*arg, '\r');
    auto fail = [&](const char* message) {
        messages_.show(QString::fromLatin1(message));
        return false;
    };
    static constexpr char kNoResponse[] =
        "Error! Unable to get response from unit(_TC)! Exiting script";
    if (!port_.isOpen())
        return fail(kNoResponse);

    clock_.sleep(100);
    const UnitPrompts unit = prompts();
    // A unit at its monitor answers the first text with the monitor prompt and waits: the
    // loader command then goes out at once rather than after the whole wait.
    const qint64 wholeWaitEnds = clock_.elapsedMs() + kShortPromptTicks * Clock::kTickMs;
    if (link_.waitForPrompt({unit.loader, text, kShortPromptTicks, unit.otherThan(unit.loader)}) ||
        enterLoaderMode(wholeWaitEnds))
        return true;
    if (link_.waitForPrompt({unit.monitor, "\r", kShortPromptTicks}))
        return fail("Error! Unit not in Loader Mode! Exiting script");
    return fail(kNoResponse);
}

// The loader command, a pause that ends once the unit shows its loader prompt, a carriage return
// that asks for that prompt and, while none comes, two more 2.5 s apart. A monitor prompt that
// ended the first wait may have come from a unit that still boots and drops its input (a boot
// ROM line such as "Boot ROM 1.2 #"), and the loader command is lost. So while the unit answers
// a carriage return with its monitor prompt, the loader command goes out again (the third not
// before the first wait would have ended), each with its own series of carriage returns. Once
// one has gone out that late, the waits run their whole time, whatever the unit answers.
bool ScriptInterpreter::enterLoaderMode(qint64 wholeWaitEnds) {
    constexpr int kEarlyLoaderCommands = 2;
    using End = CommandExchange::PromptEnd;
    const UnitPrompts unit = prompts();
    int sent = 0;
    bool late = false; // a loader command has gone out once the first wait would have ended
    bool sendLoader = true;
    for (int waits = 0; waits < 3;) {
        if (sendLoader) {
            const qint64 early = wholeWaitEnds - clock_.elapsedMs();
            if (sent >= kEarlyLoaderCommands && early > 0)
                clock_.sleep(early);
            link_.sendText(config_.loaderCommand);
            late = ++sent > kEarlyLoaderCommands || clock_.elapsedMs() >= wholeWaitEnds;
            // The unit shows its loader prompt once it has taken the loader command: the
            // carriage return that asks for it then goes out without sitting out the pause.
            link_.pauseForPrompt(unit.loader, 1000);
            waits = 0;
        } else {
            clock_.sleep(2500);
            clock_.processEvents();
        }
        const char monitor = late ? 0 : unit.otherThan(unit.loader);
        const End end = link_.awaitPrompt({unit.loader, "\r", kShortPromptTicks, monitor});
        if (end == End::Found)
            return true;
        sendLoader = end == End::OtherPrompt;
        if (!sendLoader)
            ++waits;
        else if (trace_.on())
            traceLoaderAgain(sent >= kEarlyLoaderCommands ? wholeWaitEnds - clock_.elapsedMs() : 0);
    }
    return false;
}

void ScriptInterpreter::traceLoaderAgain(qint64 inMs) const {
    const QString monitor = Trace::character(config_.promptChar1);
    if (inMs > 0)
        trace_(QStringLiteral("the unit is still at its monitor prompt %1: the loader command "
                              "again in %2 ms, when the first wait would have ended")
                   .arg(monitor)
                   .arg(inMs));
    else
        trace_(QStringLiteral("the unit is still at its monitor prompt %1: the loader command "
                              "again")
                   .arg(monitor));
}

void ScriptInterpreter::showScriptMessage(const QByteArray& line) {
    const auto arg = syntax::quotedArgument(line);
    if (!arg)
        return;
    view_.showMessage(QString::fromLocal8Bit(syntax::convertCaretM(*arg, '\r')),
                      MessageKind::Information);
}

void ScriptInterpreter::pauseScript(const QByteArray& line) {
    const auto number = syntax::numberArgument(line);
    if (!number)
        return;
    const qint64 n = *number;
    clock_.processEvents();
    if (trace_.on())
        trace_(QStringLiteral("pause %1 ms").arg(n > 0 ? n * 10 : 0));
    if (n <= 0)
        return;
    // n hundredths of a second, with window events served throughout.
    waitUnlessStopped(
        n > std::numeric_limits<qint64>::max() / 10 ? std::numeric_limits<qint64>::max() : n * 10);
}

qint64 ScriptInterpreter::waitUnlessStopped(qint64 ms) {
    const qint64 start = clock_.elapsedMs();
    while (!stop_.ending) {
        const qint64 left = ms - (clock_.elapsedMs() - start);
        if (left <= 0)
            break;
        clock_.waitForEvents(std::min<qint64>(left, 1000));
    }
    return clock_.elapsedMs() - start;
}

void ScriptInterpreter::setLoaderPrompt(const QByteArray& line) {
    if (const auto c = syntax::charAfterQuote(line)) {
        values_.loaderPrompt = *c;
        if (trace_.on())
            trace_(QStringLiteral("loader prompt is now %1").arg(Trace::character(*c)));
    }
}

void ScriptInterpreter::setUploadPause(const QByteArray& line) {
    if (const auto ms = syntax::uploadPauseMs(line)) {
        values_.postUploadPauseMs = *ms;
        if (trace_.on())
            trace_(QStringLiteral("pause after an upload: %1 ms").arg(values_.postUploadPauseMs));
    }
}

void ScriptInterpreter::setUploadWord(const QByteArray& line) {
    if (const auto arg = syntax::quotedArgument(line)) {
        values_.uploadWord = *arg;
        if (trace_.on())
            trace_(
                QStringLiteral("upload command word: %1").arg(Trace::quoted(values_.uploadWord)));
    }
}

LineEnd ScriptInterpreter::queryUnit(const QByteArray& line) {
    const auto arg = syntax::quotedArgument(line);
    if (!arg)
        return LineEnd::GoOn;
    // No comparison after this line may see an earlier reply, whatever becomes of this one.
    keptReply_.clear();
    const QByteArray command = syntax::convertCaretM(*arg, ' ');
    using End = CommandExchange::Reply::End;
    const CommandExchange::Reply answer = link_.sendAndWait(command, 10, prompts());
    if (answer.end == End::PortClosed) {
        link_.portClosedFailure();
        return LineEnd::Fail;
    }
    clock_.sleep(100);
    clock_.processEvents();
    QByteArray reply = answer.text;
    reply.replace('\r', QByteArray()).replace('\n', QByteArray());
    keptReply_ = reply;
    view_.replyReceived(command, answer.text, keptReply_);
    if (trace_.on())
        trace_(QStringLiteral("reply kept for _CE/_CS: %1").arg(Trace::quoted(keptReply_)));
    if (keptReply_.isEmpty())
        messages_.show(QStringLiteral("Error! No response detected with _QC command"));
    // A reply that did not come in time stops the script once its message has been shown.
    return answer.timedOut ? LineEnd::Stop : LineEnd::GoOn;
}

namespace {

// A comparison and its outcome: "_CS: reply "VERSION 2.0.3" contains "VERSION 2": branch taken,
// runs _DM "...""
QString compareText(bool contains, const QByteArray& reply, const QByteArray& wanted, bool match,
                    const QByteArray& rest) {
    const char* relation = contains ? (match ? "contains" : "does not contain")
                                    : (match ? "equals" : "does not equal");
    QString outcome;
    if (!match)
        outcome = rest.isEmpty() ? QStringLiteral("branch not taken")
                                 : QStringLiteral("branch not taken, skips ") + Trace::plain(rest);
    else if (rest.isEmpty())
        outcome = QStringLiteral("branch taken, but nothing follows the closing quote");
    else if (!rest.startsWith('_'))
        outcome = QStringLiteral("branch taken, but no command follows: ") + Trace::plain(rest);
    else
        outcome = QStringLiteral("branch taken, runs ") + Trace::plain(rest);
    return QStringLiteral("%1: reply %2 %3 %4: %5")
        .arg(QLatin1String(contains ? "_CS" : "_CE"), Trace::quoted(reply), QLatin1String(relation),
             Trace::quoted(wanted), outcome);
}

} // namespace

LineEnd ScriptInterpreter::compareReply(const QByteArray& line, bool contains, LineRun& run) {
    const auto parts = syntax::quotedWithRest(line);
    if (!parts)
        return LineEnd::GoOn;
    const QByteArray wanted = commandText(syntax::convertBackslashEscapes(parts->text));
    const QByteArray& reply = keptReply_;
    const bool match = contains ? reply.contains(wanted) : reply == wanted;
    if (trace_.on())
        trace_(compareText(contains, reply, wanted, match, parts->rest));
    if (!match)
        return LineEnd::GoOn;
    if (parts->rest.isEmpty()) {
        messages_.show(contains ? QStringLiteral("Error! No line found after successful _CS")
                                : QStringLiteral("Error! No line found after successful _CR"));
        return LineEnd::GoOn;
    }
    // The rest is an ordinary command line: it takes a row of its own and runs now.
    return execute(parts->rest, run);
}

} // namespace flash
