#include "link/CommandExchange.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/Messages.h"
#include "core/Trace.h"
#include "link/ComPort.h"

#include <algorithm>
#include <cstring>

namespace flash {

namespace {

// Arming the command timer while it already runs changes nothing; a fresh arming counts its
// 4000 ms from now.
void armTimer(ClockTimer& timer) {
    if (!timer.isActive())
        timer.start();
}

} // namespace

CommandExchange::CommandExchange(ComPort& port, Messages& messages, const Clock& clock,
                                 const Trace& trace)
    : port_(port), messages_(messages), clock_(clock), trace_(trace), commandTimer_(clock) {
    commandTimer_.setObjectName(QStringLiteral("commandTimer"));
    commandTimer_.setSingleShot(false);
    commandTimer_.setInterval(4000);
    QObject::connect(&commandTimer_, &ClockTimer::timeout, [this] { onCommandTimeout(); });
}

bool CommandExchange::sendText(QByteArrayView text) {
    const int free = port_.outputFree();
    if (text.size() < free) {
        const bool sent = port_.writeText(text);
        if (trace_.on())
            trace_((sent ? QStringLiteral("sent ") : QStringLiteral("not sent (port closed): ")) +
                   Trace::quoted(text));
        return sent;
    }
    if (trace_.on())
        trace_(QStringLiteral("not sent (transmit buffer full): ") + Trace::quoted(text));
    messages_.show(QStringLiteral("Error! Communications Port Output Buffer Overflow"));
    return false;
}

qint64 CommandExchange::transmitLimitMs(int count) const {
    const qint64 baud = std::max<qint64>(port_.baud(), 1);
    const qint64 lineMs = (static_cast<qint64>(std::max(count, 0)) * 10 * 1000 + baud - 1) / baud;
    // The line takes its real time however fast the loader's clock runs (a scaled clock in
    // tests and demos).
    const qint64 lineLoaderMs = clock_.loaderMs(lineMs);
    return std::max<qint64>(4000, 2 * lineLoaderMs + 1000);
}

bool CommandExchange::portUsable(const char* closedMessage) {
    if (port_.isOpen())
        return true;
    messages_.show(QString::fromLatin1(closedMessage));
    return false;
}

CommandExchange::BlockEnd CommandExchange::sendBlock(int count, const char* data) {
    static constexpr char kClosed[] =
        "Error! COM port is closed. Check RS232 connection. Cancel upload.";
    ComPort& port = port_;
    if (!portUsable(kClosed))
        return BlockEnd::PortClosed;
    if (port.outputFree() < count) {
        messages_.show(
            QStringLiteral("Error! Communications Port Output Buffer Overflow. Cancel upload."));
        return BlockEnd::Overflow;
    }
    // The hand-over never waits and processes no events (the port writes what the device
    // takes and queues the rest), so the command timer could not fire within it: it is not
    // armed for every block, only left off.
    const bool queued = port.writeBlock(data, count, ComPort::Rest::ByDrain);
    commandTimer_.stop();
    if (!queued) {
        // The device refused the block: the port has closed and nothing of it was sent.
        port.close();
        portUsable(kClosed);
        return BlockEnd::PortClosed;
    }

    // The block must leave the port, and the unit must be ready for more, within the limit: at
    // least four seconds, and long enough for twice the block's line time at this rate.
    switch (port.waitDrained(transmitLimitMs(count), clock_)) {
    case ComPort::DrainResult::Sent:
        break;
    case ComPort::DrainResult::Closed:
        portUsable(kClosed);
        return BlockEnd::PortClosed;
    case ComPort::DrainResult::NeverEmpties:
        messages_.show(QStringLiteral(
            "Error! Output Buffer never empties. Check RS232 connection. Cancel upload."));
        return BlockEnd::NeverEmpties;
    case ComPort::DrainResult::NoCts:
        messages_.show(
            QStringLiteral("Error! CTS line not set. Check RS232 connection. Cancel upload."));
        return BlockEnd::NoCts;
    }
    port.flushOutput();
    return BlockEnd::Sent;
}

void CommandExchange::tracePromptWait(char promptChar, bool found, qint64 beganMs, int ticks,
                                      char otherPrompt) const {
    const QString prompt = Trace::character(promptChar);
    const qint64 took = clock_.elapsedMs() - beganMs;
    if (otherPrompt != 0)
        trace_(QStringLiteral("no prompt %1: the unit answered with prompt %2 and waits; ended "
                              "after %3 ms")
                   .arg(prompt, Trace::character(otherPrompt))
                   .arg(took));
    else if (found)
        trace_(QStringLiteral("prompt %1 came after %2 ms").arg(prompt).arg(took));
    else if (!port_.isOpen())
        trace_(QStringLiteral("no prompt %1: the port closed after %2 ms").arg(prompt).arg(took));
    else
        trace_(QStringLiteral("no prompt %1 within %2: timed out after %3 ms")
                   .arg(prompt, Trace::ticks(ticks))
                   .arg(took));
}

CommandExchange::PromptEnd CommandExchange::awaitPrompt(const PromptWait& wait) {
    ComPort& port = port_;
    lastPrompt_ = wait.prompt;
    if (!port.isOpen()) {
        if (trace_.on())
            trace_(QStringLiteral("no prompt wait: the port is closed"));
        return PromptEnd::NotFound;
    }
    port.flushInput();
    sendText(wait.text);
    const int ticks = wait.ticks;
    const qint64 began = trace_.on() ? clock_.elapsedMs() : 0;
    if (trace_.on())
        trace_(QStringLiteral("wait for prompt %1 (up to %2)")
                   .arg(Trace::character(wait.prompt), Trace::ticks(ticks)));
    const auto end = port.waitForChar(wait.prompt, ticks, clock_, wait.otherPrompt);
    const bool found = end == ComPort::CharWaitEnd::Found;
    const bool other = end == ComPort::CharWaitEnd::OtherPrompt;
    if (trace_.on())
        tracePromptWait(wait.prompt, found, began, ticks, other ? wait.otherPrompt : 0);
    port.flushInput();
    port.flushOutput();
    return found ? PromptEnd::Found : other ? PromptEnd::OtherPrompt : PromptEnd::NotFound;
}

CommandExchange::PromptEnd CommandExchange::waitForFinalPrompt(const PromptWait& wait) {
    ComPort& port = port_;
    const Clock& clock = clock_;
    lastPrompt_ = wait.prompt;
    if (!port.isOpen())
        return PromptEnd::NotFound;
    // Nothing typed, no wait of its own holds the deliveries back here: the unit's answer reaches
    // the receive handler (and the terminal pane) as it arrives.
    port.flushInput();
    watchingFinalPrompt_ = true;
    watchedPrompt_ = wait.prompt;
    promptIsLast_ = false;
    sendText(wait.text);
    const int ticks = wait.ticks;
    const qint64 startTick = clock.tickCount();
    const qint64 deadlineMs = (startTick + ticks + 1) * Clock::kTickMs;
    const qint64 began = trace_.on() ? clock.elapsedMs() : 0;
    if (trace_.on())
        trace_(QStringLiteral("wait for prompt %1 as the unit's last character (up to %2)")
                   .arg(Trace::character(wait.prompt), Trace::ticks(ticks)));
    bool found = false;
    for (;;) {
        if (port.ending()) {
            found = true;
            break;
        }
        const qint64 now = clock.elapsedMs();
        // A prompt that came in time still needs its quiet spell, even past the time-out.
        if (promptIsLast_ && now - lastCharAtMs_ >= kPromptQuietMs) {
            found = true;
            break;
        }
        if (!port.isOpen())
            break;
        if (!promptIsLast_ && clock.tickCount() - startTick > ticks)
            break;
        const qint64 until = promptIsLast_ ? lastCharAtMs_ + kPromptQuietMs : deadlineMs;
        clock.waitForEvents(std::max<qint64>(until - now, 1));
    }
    watchingFinalPrompt_ = false;
    if (trace_.on())
        tracePromptWait(wait.prompt, found, began, ticks);
    port.flushInput();
    port.flushOutput();
    return found ? PromptEnd::Found : PromptEnd::NotFound;
}

bool CommandExchange::pauseForPrompt(char promptChar, qint64 ms) {
    const ComPort& port = port_;
    const Clock& clock = clock_;
    if (!port.isOpen())
        return false;
    watchingFinalPrompt_ = true;
    watchedPrompt_ = promptChar;
    promptIsLast_ = false;
    const qint64 began = clock.elapsedMs();
    bool found = false;
    for (;;) {
        if (port.ending())
            break;
        const qint64 now = clock.elapsedMs();
        if (promptIsLast_ && now - lastCharAtMs_ >= kPromptQuietMs) {
            found = true;
            break;
        }
        if (now - began >= ms || !port.isOpen())
            break;
        const qint64 until =
            promptIsLast_ ? std::min(lastCharAtMs_ + kPromptQuietMs, began + ms) : began + ms;
        clock.waitForEvents(std::max<qint64>(until - now, 1));
    }
    watchingFinalPrompt_ = false;
    if (trace_.on()) {
        const qint64 took = clock.elapsedMs() - began;
        const QString prompt = Trace::character(promptChar);
        trace_(found ? QStringLiteral("pause ended by prompt %1 after %2 ms").arg(prompt).arg(took)
                     : QStringLiteral("pause %1 ms: no prompt %2 ended it").arg(ms).arg(prompt));
    }
    return found;
}

void CommandExchange::portClosedFailure() {
    messages_.show(
        QStringLiteral("Error! COM port is closed. Check RS232 connection. Exiting script."));
}

CommandExchange::Reply CommandExchange::sendAndWait(QByteArrayView command, int minLength,
                                                    const UnitPrompts& prompts) {
    ComPort& port = port_;
    if (!port.isOpen())
        return {Reply::End::PortClosed, {}};
    timedOut_ = false;
    // The echo that comes during the pause belongs to no reply, not even a pending one.
    collector_.abandon();
    port.flushInput();
    armTimer(commandTimer_);
    sendText(commandText(command));
    clock_.sleep(200);
    port.flushInput();
    sendText("\r");
    replyPrompts_ = prompts;
    collector_.start(minLength);
    const qint64 began = trace_.on() ? clock_.elapsedMs() : 0;
    if (trace_.on())
        trace_(QStringLiteral("wait for the reply: ends at prompt %1 or %2 from position %3 on, "
                              "up to 4000 ms")
                   .arg(Trace::character(prompts.monitor), Trace::character(prompts.loader))
                   .arg(minLength));
    // The receive handler and the command timer run inside this wait; it blocks in the event
    // loop until one of them has spoken, or the port has closed (the device went away).
    while (collector_.awaiting() && !timedOut_ && port.isOpen())
        clock_.waitForEvents(60 * 60 * 1000);
    commandTimer_.stop();
    Reply reply;
    reply.text = collector_.text();
    reply.timedOut = timedOut_;
    reply.end = collector_.complete() ? Reply::End::Complete
                                      : (timedOut_ ? Reply::End::TimedOut : Reply::End::PortClosed);
    if (trace_.on()) {
        const qint64 took = clock_.elapsedMs() - began;
        if (reply.end == Reply::End::Complete) {
            trace_(QStringLiteral("reply complete after %1 ms: %2")
                       .arg(took)
                       .arg(Trace::quoted(reply.text)));
        } else if (reply.end == Reply::End::TimedOut) {
            trace_(QStringLiteral("no reply: command time-out after %1 ms; collected %2")
                       .arg(took)
                       .arg(Trace::quoted(reply.text)));
        } else {
            trace_(QStringLiteral("no reply: the port closed after %1 ms").arg(took));
        }
    }
    return reply;
}

bool CommandExchange::sendNoWait(QByteArrayView command) {
    return port_.isOpen() && sendText(commandText(command));
}

void CommandExchange::takeReceived(const QByteArray& block) {
    if (watchingFinalPrompt_) {
        for (const char c : block) {
            if (c == ' ')
                continue;
            promptIsLast_ = c == watchedPrompt_;
            lastCharAtMs_ = clock_.elapsedMs();
        }
    }
    collector_.takeReceived(block, replyPrompts_.monitor, replyPrompts_.loader);
}

void CommandExchange::onCommandTimeout() {
    commandTimer_.stop();
    messages_.show(QStringLiteral("Timeout error! RS232 connection failure! Please check RS232 "
                                  "connection. Exiting script."));
    // Set only now: a prompt that arrived while the box was open has already been taken.
    timedOut_ = true;
    clock_.processEvents();
}

} // namespace flash
