/*
 * Collects one reply at a time: start() arms it, deliveries append to the buffer, and a prompt far
 * enough in moves the text to reply_ and disarms it. Whatever follows, including later pieces of
 * the same block, is dropped until the next start().
 */
#include "link/ReplyCollector.h"

#include <algorithm>

namespace flash {

namespace {

QByteArray upToNul(QByteArrayView bytes) {
    const qsizetype end = bytes.indexOf('\0');
    return (end < 0 ? bytes : bytes.first(end)).toByteArray();
}

} // namespace

void ReplyCollector::start(int minLength) {
    collected_.clear();
    reply_.clear();
    minLength_ = minLength;
    awaiting_ = true;
    complete_ = false;
}

void ReplyCollector::takeReceived(QByteArrayView block, char prompt1, char prompt2) {
    for (qsizetype at = 0; at < block.size(); at += kMaxDelivery)
        takeDelivery(block.sliced(at, std::min<qsizetype>(kMaxDelivery, block.size() - at)),
                     prompt1, prompt2);
}

void ReplyCollector::takeDelivery(QByteArrayView piece, char prompt1, char prompt2) {
    if (!awaiting_ || piece.isEmpty())
        return;
    piece = piece.first(std::min<qsizetype>(piece.size(), kMaxDelivery));
    // With 600 bytes held, a piece of 400 would make 1000, so the 600 go and the reply restarts
    // with the 400.
    if (collected_.size() + piece.size() >= kRxBufferSize)
        collected_.clear();
    const qsizetype start = collected_.size();
    collected_.append(piece);
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        // The position counts from the reply's start, not the piece's: with a least length of 3, a
        // prompt character at index 2 is plain text.
        if ((c == prompt1 || c == prompt2) && start + i >= minLength_) {
            // The reply ends before the last byte of the delivery that carried the prompt.
            reply_ = upToNul(QByteArrayView(collected_).first(collected_.size() - 1));
            collected_.clear();
            awaiting_ = false;
            complete_ = true;
            return;
        }
    }
}

QByteArray ReplyCollector::text() const {
    return complete_ ? reply_ : upToNul(collected_);
}

} // namespace flash
