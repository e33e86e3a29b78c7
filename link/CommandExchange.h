#pragma once
// The only way the loader talks to the unit: command lines, upload blocks, prompt waits and
// the collection of replies.

#include <QByteArray>
#include <QByteArrayView>

namespace flash {

class Engine;

class CommandExchange {
public:
    explicit CommandExchange(Engine& engine) : e_(engine) {}

    // Queues the text when it is shorter than the free transmit space, else shows the overflow
    // message and sends nothing.
    void SendString(QByteArrayView text);
    // Sends one upload block and waits until it has left the port and CTS is up; a failure
    // shows its message and sets cancel_requested.
    void SendByte(int count, const char* data);
    // Sends the text and waits for wait_prompt_char; 1 if it came in time, else 0.
    int SendCOMCmd_GetPrompt(QByteArrayView text);
    // Sends cmd_text, then a CR, and collects the reply in rx_buffer until a prompt ends it or
    // the command timer fires.
    void send_cmd_wait();
    // Sends cmd_text and returns at once.
    void send_cmd_nowait();

    // The receive handler: takes one delivery while a reply is awaited.
    void ApdComPort1TriggerAvail(const QByteArray& block);
    // The command timer's handler: the reply took too long.
    void CommandTimerTimer();

    // How long SendByte's drain and clear-to-send waits may last for a block of `count` bytes at
    // the port's rate, in milliseconds: at least 4000, and twice the line time plus a second.
    qint64 transmitLimitMs(int count) const;

    // Receive handler on raw bytes, a delivery of at most 999 bytes.
    void takeDelivery(const char* data, int count);

private:
    bool portUsable(const char* closedMessage);

    Engine& e_;
};

} // namespace flash
