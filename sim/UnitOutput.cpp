/*
 * Queues what the unit sends as a row of segments, either stored text or a flood known only by its
 * size. Senders call peek() for the next bytes and consume() for as many as really went out; flood
 * bytes are computed by FloodText at that moment, so a huge flood takes hardly any memory.
 * Segments leave in the order they were appended.
 */
#include "sim/UnitOutput.h"

#include <algorithm>
#include <cstdio>

namespace flash::sim {

// Picks a filler that is neither prompt, so flood text cannot be mistaken for one. Two prompts can
// rule out at most two of the six candidates, so one is always found; with prompts '.' and '>' it
// is '-'.
FloodText::FloodText(char prompt, char loaderPrompt)
    : prompt_(prompt), loaderPrompt_(loaderPrompt), replacement_('.') {
    for (char c : std::string_view(".-_=+*")) {
        if (c != prompt_ && c != loaderPrompt_) {
            replacement_ = c;
            break;
        }
    }
}

char FloodText::clean(char c) const {
    return (c == prompt_ || c == loaderPrompt_) ? replacement_ : c;
}

// Each byte depends only on total and its offset, so a flood sent in pieces of any size reads the
// same. The range must lie within total: past the end a line may have length 0, and the loop would
// not advance.
void FloodText::generate(std::uint64_t total, std::uint64_t offset, char* dst,
                         std::size_t count) const {
    const std::uint64_t fullLines = total / kLineLength;
    char line[kLineLength];
    while (count > 0) {
        const std::uint64_t lineIndex = offset / kLineLength;
        const std::size_t column = static_cast<std::size_t>(offset % kLineLength);
        // The last line is shorter when the flood size is not a multiple of the line length.
        const std::size_t length = lineIndex < fullLines
                                       ? kLineLength
                                       : static_cast<std::size_t>(total - fullLines * kLineLength);
        char head[32];
        const int headLength = std::snprintf(head, sizeof head, "FLOOD %08llu ",
                                             static_cast<unsigned long long>(lineIndex + 1));
        for (std::size_t i = 0; i < length; ++i) {
            char c;
            // A last line of a single character has no room for CR LF and gets the first character
            // of the head instead.
            if (length >= 2 && i == length - 2) {
                c = '\r';
            } else if (length >= 2 && i == length - 1) {
                c = '\n';
            } else if (i < static_cast<std::size_t>(headLength)) {
                c = clean(head[i]);
            } else {
                // The letters shift by one per line: behind the 15 characters of "FLOOD 00000001 "
                // the first line goes on with 'P', the second with 'Q'.
                c = clean(static_cast<char>('A' + (lineIndex + i) % 26));
            }
            line[i] = c;
        }
        const std::size_t n = std::min(count, length - column);
        std::copy_n(line + column, n, dst);
        dst += n;
        offset += n;
        count -= n;
    }
}

OutputQueue::OutputQueue(FloodText flood) : floodText_(flood) {}

void OutputQueue::append(std::string_view text) {
    if (text.empty()) {
        return;
    }
    // Text joins the last segment unless that is a flood; a new segment then keeps it behind the
    // flood.
    if (segments_.empty() || segments_.back().flood) {
        segments_.push_back(Segment{});
    }
    segments_.back().text.append(text);
}

void OutputQueue::append(char c) {
    append(std::string_view(&c, 1));
}

void OutputQueue::appendFlood(std::uint64_t bytes) {
    if (bytes == 0) {
        return;
    }
    Segment segment;
    segment.flood = true;
    segment.total = bytes;
    segments_.push_back(std::move(segment));
}

// Returns bytes of the front segment only, so the result can be shorter than max although more is
// queued. The view points into the queue's own storage: use it before the next call that changes
// the queue or peeks again.
std::string_view OutputQueue::peek(std::size_t max) {
    if (segments_.empty() || max == 0) {
        return {};
    }
    Segment& head = segments_.front();
    if (!head.flood) {
        return std::string_view(head.text).substr(head.offset, max);
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(max, head.total - head.sent));
    scratch_.resize(n);
    floodText_.generate(head.total, head.sent, scratch_.data(), n);
    return scratch_;
}

// May run across several segments. A used-up segment is removed at once, and empty ones are never
// added, so peek() with a non-zero max returns nothing only when the queue is empty.
void OutputQueue::consume(std::size_t count) {
    while (count > 0 && !segments_.empty()) {
        Segment& head = segments_.front();
        if (head.flood) {
            const std::uint64_t n = std::min<std::uint64_t>(count, head.total - head.sent);
            head.sent += n;
            count -= static_cast<std::size_t>(n);
            if (head.sent == head.total) {
                segments_.pop_front();
            }
        } else {
            const std::size_t n = std::min(count, head.text.size() - head.offset);
            head.offset += n;
            count -= n;
            // Sent text is cut off only when it is at least half of the segment, so no more bytes
            // are moved than removed: of 10000 characters, the first 5000 go once they are sent.
            if (head.offset == head.text.size()) {
                segments_.pop_front();
            } else if (head.offset >= 4096 && head.offset * 2 >= head.text.size()) {
                // Keep a long-lived text segment from growing without bound.
                head.text.erase(0, head.offset);
                head.offset = 0;
            }
        }
    }
}

// Ends because each peek() on a non-empty queue yields at least one byte. A flood is written out
// in full here, so its whole size ends up in memory.
std::string OutputQueue::takeAll() {
    std::string all;
    while (!empty()) {
        const std::string_view chunk = peek(65536);
        all.append(chunk);
        consume(chunk.size());
    }
    return all;
}

} // namespace flash::sim
