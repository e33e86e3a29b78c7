#pragma once
// Paces reception to the byte rate of a serial line (10 bits per byte).
//
// The pacer keeps the line's own clock: the moment the line would have finished carrying every
// byte taken so far. What may be read is the line time that has passed since then, so a reader
// that wakes late catches up and the average rate stays exact at any baud rate, without a sleep
// per byte. Only while the line is idle (the sender has nothing waiting) does time not count:
// after idling, one slice may be read at once.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace flash::sim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    // Reads smaller than this much line time are not worth a wake-up.
    static constexpr std::chrono::microseconds kSlice{4000};
    // Line time a late reader may catch up at most (a longer pause loses the rest).
    static constexpr std::chrono::milliseconds kMaxBacklog{250};

    // baud 0: no pacing.
    LinePacer(std::uint32_t baud, Clock::time_point now);

    // Bytes that may be read now; 0 means wait for waitTime(). Call it when about to read.
    std::size_t allowance(Clock::time_point now);
    void consumed(std::size_t bytes);
    // Nothing was waiting until `now` (a read found nothing, or the reader waited for data):
    // the line's clock starts again.
    void idle(Clock::time_point now);
    // Time until a read of at least one slice is allowed.
    Clock::duration waitTime(Clock::time_point now) const;

    std::uint32_t baud() const { return baud_; }

private:
    double credit(Clock::time_point now) const;
    Clock::duration lineTime(double bytes) const;

    std::uint32_t baud_;
    double rate_;  // bytes per second; 0: unpaced
    double slice_; // bytes worth one read
    Clock::time_point lineFree_;
};

} // namespace flash::sim
