#pragma once
// Paces reception to the byte rate of a serial line (10 bits per byte).

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace flash::sim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    // baud 0: no pacing.
    LinePacer(std::uint32_t baud, Clock::time_point now);

    // Bytes that may be read now; 0 means wait for waitTime().
    std::size_t allowance(Clock::time_point now);
    void consumed(std::size_t bytes);
    // Time until the next slice of bytes may be read.
    Clock::duration waitTime(Clock::time_point now) const;

private:
    void refill(Clock::time_point now);

    double rate_;   // bytes per second; 0: unpaced
    double slice_;  // smallest amount worth a read: a few milliseconds of line time
    double cap_;    // credit limit, so idle time does not turn into a burst
    double credit_; // bytes that may be read
    Clock::time_point last_;
};

} // namespace flash::sim
