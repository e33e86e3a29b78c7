#pragma once
// The only way the loader talks to the unit: command lines, upload blocks, prompt waits and
// the collection of replies.

#include "core/Clock.h"
#include "core/Limits.h"
#include "link/LineDevice.h"
#include "link/ReplyCollector.h"

#include <QByteArray>
#include <QByteArrayView>

namespace flash {

class ComPort;
class Messages;
class Trace;

// The unit's two prompts: its monitor's and its loader's.
struct UnitPrompts {
    char monitor = '#';
    char loader = '>';

    // The unit's other prompt while a wait looks for `prompt`: the monitor prompt for the loader
    // prompt and the other way round (0 when both are the same, or `prompt` is neither).
    char otherThan(char prompt) const {
        if (monitor == loader)
            return 0;
        if (prompt == loader)
            return monitor;
        return prompt == monitor ? loader : 0;
    }
};

class CommandExchange {
public:
    // How a sendAndWait ended, and the reply's text: up to the prompt when complete, else what
    // was collected until the wait ended.
    struct Reply {
        enum class End {
            Complete,   // a prompt ended the reply
            TimedOut,   // the command timer fired (its message is shown): the script stops
            PortClosed, // the port was closed, or closed during the wait; the reply is incomplete
        };
        End end = End::PortClosed;
        QByteArray text;
        // The command timer fired (its message was shown), even when the reply came while the
        // message was open: the script stops.
        bool timedOut = false;
    };

    // How sendBlock ended: the block went out, or why not (each failure shows its message).
    enum class BlockEnd {
        Sent,
        PortClosed,   // closed before or while the block went out
        Overflow,     // the transmit buffer had no room for it: nothing was sent
        NeverEmpties, // it did not leave the port in time
        NoCts,        // the unit did not raise CTS in time
    };

    CommandExchange(ComPort& port, Messages& messages, const Clock& clock, const Trace& trace);

    // Queues the text when it is shorter than the free transmit space, else shows the overflow
    // message and sends nothing. True when the text was handed to the open port.
    bool sendText(QByteArrayView text);
    // Sends one upload block and waits until it has left the port and CTS is up; a failure
    // shows its message.
    BlockEnd sendBlock(int count, const char* data);

    // A prompt wait: the prompt character it looks for, the text sent first, how long the prompt
    // may take (ticks of 55 ms), and the unit's other prompt: when that one is the last character
    // the unit sent and nothing follows it within 100 ms, the unit waits for input and the wait
    // ends without the prompt (0: the wait always runs its full time).
    struct PromptWait {
        char prompt = 0;
        QByteArrayView text;
        int ticks = kDefaultPromptTimeoutTicks;
        char otherPrompt = 0;
    };
    // How a prompt wait ended: the prompt came, the unit answered with the wait's other prompt
    // and waits, or neither within the time (or the port is closed).
    enum class PromptEnd { Found, OtherPrompt, NotFound };
    // Sends the text and waits for the prompt character; tells how the wait ended.
    PromptEnd awaitPrompt(const PromptWait& wait);
    // The prompt the last prompt wait (awaitPrompt, waitForFinalPrompt) looked for, whether the
    // port was open or not; 0 before the first.
    char lastPrompt() const { return lastPrompt_; }
    // Sends the text and waits for the prompt character; true if it came in time.
    bool waitForPrompt(const PromptWait& wait) { return awaitPrompt(wait) == PromptEnd::Found; }
    // As waitForPrompt, but stricter, for the unit's return after an upload: the prompt
    // counts only as the last character the unit sent (blanks after it allowed), with nothing
    // else following within 100 ms. A monitor banner that merely contains the character, such
    // as "ready -> type HELP", is not the loader's prompt. NotFound on a closed port (the wait's
    // other prompt plays no part).
    PromptEnd waitForFinalPrompt(const PromptWait& wait);
    // A pause of up to `ms` after a command that the unit answers with `prompt`: it ends as soon
    // as that character is the last one the unit sent (blanks after it allowed) and nothing has
    // followed it for 100 ms. True when it ended so; the port's deliveries are served meanwhile.
    // On a closed port it returns false at once.
    bool pauseForPrompt(char prompt, qint64 ms);
    // Sends the command, then a CR, and collects the reply until either prompt, at `minLength`
    // bytes or more into it, ends it or the command timer fires. On a closed port nothing is sent
    // and nothing changes.
    Reply sendAndWait(QByteArrayView command, int minLength, const UnitPrompts& prompts);
    // Sends the command and returns at once; false when the port is closed (nothing sent).
    bool sendNoWait(QByteArrayView command);

    // A control line of the port (see ComPort::setControlLine; link/ComPortLines.cpp).
    bool setControlLine(ControlLine line, bool on, QString* reason);

    // A script command met a closed port: shows "COM port is closed ... Exiting script."; the
    // command fails.
    void portClosedFailure();

    // Holds the line for an upload while it lives: no key the operator types goes to the unit.
    // Holds may nest; the line is free again once the last has ended.
    class TypedKeysHold {
    public:
        explicit TypedKeysHold(CommandExchange& link) : link_(link) { ++link_.typedKeyHolds_; }
        ~TypedKeysHold() { --link_.typedKeyHolds_; }
        TypedKeysHold(const TypedKeysHold&) = delete;
        TypedKeysHold& operator=(const TypedKeysHold&) = delete;

    private:
        CommandExchange& link_;
    };
    // Whether a key the operator typed into the terminal pane may go to the unit now: never
    // while an upload holds the line, from its header line to the end of its prompt recovery.
    bool typedKeyAllowed() const { return typedKeyHolds_ == 0; }

    // The receive handler: takes one delivery while a reply is awaited.
    void takeReceived(const QByteArray& block);
    // Runs while a command waits for its reply (4000 ms).
    const ClockTimer& commandTimer() const { return commandTimer_; }

    // How long sendBlock's drain and clear-to-send waits may last for a block of `count` bytes at
    // the port's rate, in milliseconds: at least 4000, and twice the line time plus a second.
    qint64 transmitLimitMs(int count) const;

    // The reply being collected, or the last one.
    const ReplyCollector& collector() const { return collector_; }
    // Whether the last sendAndWait's command timer fired.
    bool commandTimedOut() const { return timedOut_; }
    // The window is closing: no reply is awaited any more.
    void abandonReply() { collector_.abandon(); }

private:
    // The command timer fired: the reply took too long.
    void onCommandTimeout();
    // Tells how a wait for `prompt` that began at `beganMs` (loader milliseconds) ended.
    void tracePromptWait(char prompt, bool found, qint64 beganMs, int ticks,
                         char otherPrompt = 0) const;
    // Whether the port is open; when not, shows the message.
    bool portUsable(const char* closedMessage);

    ComPort& port_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    ClockTimer commandTimer_;
    ReplyCollector collector_;
    UnitPrompts replyPrompts_;
    bool timedOut_ = false;
    // The final-prompt wait and the pause watch the deliveries for their prompt: whether the
    // last character other than a blank was that prompt, and when (loader milliseconds) such a
    // character last arrived.
    bool watchingFinalPrompt_ = false;
    char watchedPrompt_ = 0;
    bool promptIsLast_ = false;
    char lastPrompt_ = 0;
    int typedKeyHolds_ = 0;
    qint64 lastCharAtMs_ = 0;
};

} // namespace flash
