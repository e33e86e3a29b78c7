#pragma once
// The reply to a command, collected from the unit's deliveries until a prompt character at or
// past the reply's least length ends it. It holds at most 999 bytes: a delivery that would
// reach the 1000th byte starts the reply over at its first byte.

#include <QByteArray>
#include <QByteArrayView>

namespace flash {

constexpr int kRxBufferSize = 1000;

class ReplyCollector {
public:
    // The largest delivery taken at once; takeReceived cuts larger ones into such pieces.
    static constexpr int kMaxDelivery = kRxBufferSize - 1;

    // A new reply: nothing collected, awaited, ended by a prompt `minLength` bytes or more in.
    void start(int minLength);
    // The reply is no longer awaited; what was collected stays.
    void abandon() { awaiting_ = false; }

    // Takes a delivery of any size, as consecutive pieces of at most kMaxDelivery bytes; a
    // prompt is either character. Nothing is taken while no reply is awaited.
    void takeReceived(QByteArrayView block, char prompt1, char prompt2);
    // Takes one piece; only its first kMaxDelivery bytes count.
    void takeDelivery(QByteArrayView piece, char prompt1, char prompt2);

    bool awaiting() const { return awaiting_; }
    bool complete() const { return complete_; }
    int minLength() const { return minLength_; }
    // Bytes collected since the reply (re)started; 0 once a prompt ended it.
    int length() const { return static_cast<int>(collected_.size()); }
    // A complete reply ends before the last byte of the delivery that carried the prompt; an
    // incomplete one is what was collected. Either is cut at its first NUL byte.
    QByteArray text() const;

private:
    QByteArray collected_;
    QByteArray reply_;
    int minLength_ = 0;
    bool awaiting_ = false;
    bool complete_ = false;
};

} // namespace flash
