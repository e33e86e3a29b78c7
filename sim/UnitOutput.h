#pragma once
// Output queue of the simulated unit: bytes waiting to go out on the line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace flash::sim {

// Produces the filler text of a flood answer: lines "FLOOD <number> <letters>\r\n" that never
// contain either prompt character, so a reader waiting for a prompt keeps reading.
class FloodText {
public:
    static constexpr std::size_t kLineLength = 64;

    FloodText(char prompt, char loaderPrompt);

    // Writes bytes [offset, offset + count) of a flood of `total` bytes into `dst`.
    void generate(std::uint64_t total, std::uint64_t offset, char* dst, std::size_t count) const;

private:
    char clean(char c) const;

    char prompt_;
    char loaderPrompt_;
    char replacement_;
};

// FIFO of pending output. Plain text is stored as is; a flood is stored as a byte count and
// generated on demand, so a huge flood costs no memory.
class OutputQueue {
public:
    explicit OutputQueue(FloodText flood);

    void append(std::string_view text);
    void append(char c);
    void appendFlood(std::uint64_t bytes);

    bool empty() const { return segments_.empty(); }

    // Returns up to `max` bytes from the head of the queue without removing them. The view stays
    // valid until the next call on the queue.
    std::string_view peek(std::size_t max);
    // Removes `count` bytes (at most what the last peek returned) from the head.
    void consume(std::size_t count);
    // Removes and returns everything (floods generated in full).
    std::string takeAll();

private:
    struct Segment {
        bool flood = false;
        std::string text;        // plain text
        std::size_t offset = 0;  // bytes of `text` already sent
        std::uint64_t total = 0; // flood size
        std::uint64_t sent = 0;  // flood bytes already sent
    };

    FloodText floodText_;
    std::deque<Segment> segments_;
    std::string scratch_;
};

} // namespace flash::sim
