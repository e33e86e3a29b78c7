#pragma once
// The only way the loader talks to the unit: command lines, upload blocks, prompt waits and
// the collection of replies.

#include "core/Clock.h"
#include "core/Limits.h"
#include "link/ReplyCollector.h"

#include <QByteArray>
#include <QByteArrayView>

namespace flash {

class ComPort;
class Messages;
class Trace;
struct LoaderConfig;
struct StopRequest;

class CommandExchange {
public:
    // How a sendAndWait ended, and the reply's text: up to the prompt when complete, else what
    // was collected until the wait ended.
    struct Reply {
        enum class End {
            Complete,   // a prompt ended the reply
            TimedOut,   // the command timer fired (its message is shown, cancelRequested set)
            PortClosed, // the port was closed, or closed during the wait; the reply is incomplete
        };
        End end = End::PortClosed;
        QByteArray text;
    };

    CommandExchange(ComPort& port, const LoaderConfig& config, StopRequest& stop,
                    Messages& messages, const Clock& clock, const Trace& trace);

    // Queues the text when it is shorter than the free transmit space, else shows the overflow
    // message and sends nothing. True when the text was handed to the open port.
    bool sendText(QByteArrayView text);
    // Sends one upload block and waits until it has left the port and CTS is up; true when it
    // did. A failure shows its message and sets cancelRequested.
    bool sendBlock(int count, const char* data);
    // The prompt character the next prompt wait looks for (0 until one is set).
    void setPromptChar(char c) { promptChar_ = c; }
    char promptChar() const { return promptChar_; }
    // The unit's other prompt: the monitor prompt while the next wait looks for the loader
    // prompt, and the other way round (0 when both are the same, or the wait looks for neither).
    char otherPrompt() const;

    // A prompt wait: the text sent first, how long the prompt may take (ticks of 55 ms), and
    // the unit's other prompt: when that one is the last character the unit sent and nothing
    // follows it within 100 ms, the unit waits for input and the wait ends without the prompt
    // (0: the wait always runs its full time).
    struct PromptWait {
        QByteArrayView text;
        int ticks = kDefaultPromptTimeoutTicks;
        char otherPrompt = 0;
    };
    // How a prompt wait ended: the prompt came, the unit answered with the wait's other prompt
    // and waits, or neither within the time (or the port is closed).
    enum class PromptEnd { Found, OtherPrompt, NotFound };
    // Sends the text and waits for the prompt character; tells how the wait ended.
    PromptEnd awaitPrompt(const PromptWait& wait);
    // Sends the text and waits for the prompt character; true if it came in time.
    bool waitForPrompt(const PromptWait& wait) { return awaitPrompt(wait) == PromptEnd::Found; }
    // As waitForPrompt, but stricter, for the unit's return after an upload: the prompt
    // counts only as the last character the unit sent (blanks after it allowed), with nothing
    // else following within 100 ms. A monitor banner that merely contains the character, such
    // as "ready -> type HELP", is not the loader's prompt. False on a closed port.
    bool waitForFinalPrompt(const PromptWait& wait);
    // A pause of up to `ms` after a command that the unit answers with the prompt character:
    // it ends as soon as that character is the last one the unit sent (blanks after it allowed)
    // and nothing has followed it for 100 ms. True when it ended so; the port's deliveries are
    // served meanwhile. On a closed port it returns false at once.
    bool pauseForPrompt(qint64 ms);
    // Sends the command, then a CR, and collects the reply until a prompt, at `minLength` bytes
    // or more into it, ends it or the command timer fires. On a closed port nothing is sent and
    // nothing changes.
    Reply sendAndWait(QByteArrayView command, int minLength);
    // Sends the command and returns at once; false when the port is closed (nothing sent).
    bool sendNoWait(QByteArrayView command);

    // A script command met a closed port: shows "COM port is closed ... Exiting script." and
    // asks the script to stop, as the command time-out does.
    void portClosedFailure();

    // Whether a key the operator typed into the terminal pane may go to the unit now: never
    // while an upload holds the line, from its header line to the end of its prompt recovery.
    bool typedKeyAllowed() const { return !typedKeysBlocked_; }
    // An upload takes the line (true) and gives it back (false).
    void setTypedKeysBlocked(bool blocked) { typedKeysBlocked_ = blocked; }
    bool typedKeysBlocked() const { return typedKeysBlocked_; }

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
    bool portUsable(const char* closedMessage);
    // Tells how a prompt wait that began at `beganMs` (loader milliseconds) ended.
    void tracePromptWait(bool found, qint64 beganMs, int ticks, char otherPrompt = 0) const;

    ComPort& port_;
    const LoaderConfig& config_;
    StopRequest& stop_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
    ClockTimer commandTimer_;
    // The final-prompt wait watches the deliveries: whether the last character other than a
    // blank was the prompt, and when (loader milliseconds) such a character last arrived.
    ReplyCollector collector_;
    bool timedOut_ = false;
    bool watchingFinalPrompt_ = false;
    bool promptIsLast_ = false;
    char promptChar_ = 0;
    bool typedKeysBlocked_ = false;
    qint64 lastCharAtMs_ = 0;
};

} // namespace flash
