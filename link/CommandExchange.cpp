#include "link/CommandExchange.h"

#include "app/Engine.h"

#include <QElapsedTimer>
#include <cstring>

namespace flash {

namespace {

// Arming the command timer while it already runs changes nothing; a fresh arming counts its
// 4000 ms from now.
void armTimer(QTimer& timer, const Clock& clock) {
    if (timer.isActive())
        return;
    // A coarse timer may fire up to 5 % early; the 4000 ms are meant as written.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(static_cast<int>(clock.scaled(4000)));
    timer.start();
}

constexpr int kMaxDelivery = kRxBufferSize - 1;

} // namespace

bool CommandExchange::SendString(QByteArrayView text) {
    const int free = e_.ApdComPort1.OutBuffFree();
    if (text.size() < free)
        return e_.ApdComPort1.PutString(text);
    e_.showMessage(QStringLiteral("Error! Communications Port Output Buffer Overflow"));
    return false;
}

qint64 CommandExchange::transmitLimitMs(int count) const {
    const qint64 baud = std::max<qint64>(e_.ApdComPort1.Baud(), 1);
    const qint64 lineMs = (static_cast<qint64>(std::max(count, 0)) * 10 * 1000 + baud - 1) / baud;
    return std::max<qint64>(4000, 2 * lineMs + 1000);
}

bool CommandExchange::portUsable(const char* closedMessage) {
    if (e_.ApdComPort1.Open())
        return true;
    e_.ProgressForm.cancel_requested = 1;
    e_.showMessage(QString::fromLatin1(closedMessage));
    return false;
}

void CommandExchange::SendByte(int count, const char* data) {
    static constexpr char kClosed[] =
        "Error! COM port is closed. Check RS232 connection. Cancel upload.";
    ComPort& port = e_.ApdComPort1;
    if (!portUsable(kClosed))
        return;
    if (port.OutBuffFree() < count) {
        e_.ProgressForm.cancel_requested = 1;
        e_.showMessage(
            QStringLiteral("Error! Communications Port Output Buffer Overflow. Cancel upload."));
        return;
    }
    armTimer(e_.CommandTimer, e_.clock);
    const bool queued = port.PutBlock(data, count);
    e_.CommandTimer.stop();
    if (!queued) {
        // The device refused the block: the port has closed and nothing of it was sent.
        port.close();
        portUsable(kClosed);
        return;
    }

    // The block must leave the port, and the unit must be ready for more, within the limit: at
    // least four seconds, and long enough for twice the block's line time at this rate.
    switch (port.waitDrained(transmitLimitMs(count), e_.clock)) {
    case ComPort::DrainResult::Sent:
        break;
    case ComPort::DrainResult::Closed:
        portUsable(kClosed);
        return;
    case ComPort::DrainResult::NeverEmpties:
        e_.ProgressForm.cancel_requested = 1;
        e_.showMessage(QStringLiteral(
            "Error! Output Buffer never empties. Check RS232 connection. Cancel upload."));
        return;
    case ComPort::DrainResult::NoCts:
        e_.ProgressForm.cancel_requested = 1;
        e_.showMessage(
            QStringLiteral("Error! CTS line not set. Check RS232 connection. Cancel upload."));
        return;
    }
    port.FlushOutBuffer();
}

int CommandExchange::SendCOMCmd_GetPrompt(QByteArrayView text) {
    ComPort& port = e_.ApdComPort1;
    if (!port.Open())
        return 0;
    port.FlushInBuffer();
    SendString(text);
    const int ticks = e_.st.probing_port == 1 ? kShortPromptTicks : e_.st.prompt_timeout_ticks;
    const bool found = port.WaitForString(e_.st.wait_prompt_char, ticks, e_.clock);
    port.FlushInBuffer();
    port.FlushOutBuffer();
    return found ? 1 : 0;
}

int CommandExchange::SendCOMCmd_GetFinalPrompt(QByteArrayView text) {
    ComPort& port = e_.ApdComPort1;
    const Clock& clock = e_.clock;
    if (!port.Open())
        return 0;
    // Nothing typed, no wait of its own holds the deliveries back here: the unit's answer reaches
    // the receive handler (and the terminal pane) as it arrives.
    constexpr qint64 kQuietMs = 100;
    port.FlushInBuffer();
    watchingFinalPrompt_ = true;
    promptIsLast_ = false;
    SendString(text);
    const int ticks = e_.st.probing_port == 1 ? kShortPromptTicks : e_.st.prompt_timeout_ticks;
    const qint64 startTick = clock.tickCount();
    const qint64 deadlineMs = (startTick + ticks + 1) * Clock::kTickMs;
    bool found = false;
    for (;;) {
        if (port.ending()) {
            found = true;
            break;
        }
        const qint64 now = clock.elapsedMs();
        // A prompt that came in time still needs its quiet spell, even past the time-out.
        if (promptIsLast_ && now - lastCharAtMs_ >= kQuietMs) {
            found = true;
            break;
        }
        if (!port.Open())
            break;
        if (!promptIsLast_ && clock.tickCount() - startTick > ticks)
            break;
        const qint64 until = promptIsLast_ ? lastCharAtMs_ + kQuietMs : deadlineMs;
        clock.waitForEvents(std::max<qint64>(until - now, 1));
    }
    watchingFinalPrompt_ = false;
    port.FlushInBuffer();
    port.FlushOutBuffer();
    return found ? 1 : 0;
}

void CommandExchange::portClosedFailure() {
    e_.ProgressForm.cancel_requested = 1;
    e_.showMessage(
        QStringLiteral("Error! COM port is closed. Check RS232 connection. Exiting script."));
}

bool CommandExchange::typedKeyAllowed() const {
    return !e_.st.typed_keys_blocked;
}

CommandExchange::Reply CommandExchange::send_cmd_wait() {
    LoaderState& st = e_.st;
    ComPort& port = e_.ApdComPort1;
    if (!port.Open())
        return Reply::PortClosed;
    st.cmd_timed_out = false;
    st.rx_len = 0;
    st.rx_buffer[0] = '\0';
    port.FlushInBuffer();
    armTimer(e_.CommandTimer, e_.clock);
    SendString(bufferText(st.cmd_text));
    e_.clock.sleep(200);
    port.FlushInBuffer();
    SendString("\r");
    st.awaiting_prompt = true;
    // The receive handler and the command timer run inside this wait; it blocks in the event
    // loop until one of them has spoken, or the port has closed (the device went away).
    while (st.awaiting_prompt && !st.cmd_timed_out && port.Open())
        e_.clock.waitForEvents(60 * 60 * 1000);
    e_.CommandTimer.stop();
    if (!st.awaiting_prompt)
        return Reply::Complete;
    return st.cmd_timed_out ? Reply::TimedOut : Reply::PortClosed;
}

bool CommandExchange::send_cmd_nowait() {
    return e_.ApdComPort1.Open() && SendString(bufferText(e_.st.cmd_text));
}

void CommandExchange::ApdComPort1TriggerAvail(const QByteArray& block) {
    // A delivery too large for the reply buffer is taken as consecutive deliveries of at most
    // 999 bytes, in order.
    for (qsizetype at = 0; at < block.size(); at += kMaxDelivery) {
        const int n = static_cast<int>(std::min<qsizetype>(kMaxDelivery, block.size() - at));
        takeDelivery(block.constData() + at, n);
    }
}

void CommandExchange::takeDelivery(const char* data, int count) {
    LoaderState& st = e_.st;
    if (watchingFinalPrompt_) {
        for (int i = 0; i < count; ++i) {
            if (data[i] == ' ')
                continue;
            promptIsLast_ = data[i] == st.wait_prompt_char;
            lastCharAtMs_ = e_.clock.elapsedMs();
        }
    }
    if (!st.awaiting_prompt || count <= 0)
        return;
    count = std::min(count, kMaxDelivery);
    if (st.rx_len < 0 || st.rx_len + count >= kRxBufferSize)
        st.rx_len = 0;
    std::memcpy(st.rx_buffer + st.rx_len, data, static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char c = st.rx_buffer[st.rx_len];
        if ((c == st.prompt_char1 || c == st.prompt_char2) && st.rx_len >= st.rx_min_len) {
            // The reply ends before the last byte of the delivery that carried the prompt.
            st.rx_buffer[st.rx_len + (count - 1 - i)] = '\0';
            st.rx_len = 0;
            st.awaiting_prompt = false;
            return;
        }
        ++st.rx_len;
    }
}

void CommandExchange::CommandTimerTimer() {
    e_.CommandTimer.stop();
    e_.ProgressForm.cancel_requested = 1;
    e_.showMessage(QStringLiteral("Timeout error! RS232 connection failure! Please check RS232 "
                                  "connection. Exiting script."));
    // Set only now: a prompt that arrived while the box was open has already been taken.
    e_.st.cmd_timed_out = true;
    e_.clock.processEvents();
}

} // namespace flash
