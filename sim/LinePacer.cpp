/*
 * Turns elapsed time into a byte allowance. A reader asks allowance, reports what it took through
 * consumed or an empty line through idle, and sleeps for waitTime when the allowance is 0; all of
 * them work on lineFree_.
 */
#include "sim/LinePacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flash::sim {

namespace {

using Seconds = std::chrono::duration<double>;

} // namespace

// At 115200 baud the rate is 11520 bytes per second and a slice 46.08 bytes; at 300 baud 4 ms
// carry only 0.12 bytes, so the slice is raised to 1.
LinePacer::LinePacer(std::uint32_t baud, Clock::time_point now)
    : baud_(baud), rate_(baud / 10.0), slice_(std::max(1.0, rate_ * Seconds(kSlice).count())),
      lineFree_(now) {
    if (rate_ > 0) {
        lineFree_ = now - lineTime(slice_); // a first slice may be read at once
    }
}

LinePacer::Clock::duration LinePacer::lineTime(double bytes) const {
    return std::chrono::round<Clock::duration>(Seconds(bytes / rate_));
}

double LinePacer::credit(Clock::time_point now) const {
    const Clock::time_point from = std::max(lineFree_, now - Clock::duration(kMaxBacklog));
    return Seconds(now - from).count() * rate_;
}

std::size_t LinePacer::allowance(Clock::time_point now) {
    if (rate_ <= 0) {
        return std::numeric_limits<std::size_t>::max();
    }
    lineFree_ = std::max(lineFree_, now - Clock::duration(kMaxBacklog));
    // Without this margin, a credit rounded just below a slice would give 0 although waitTime had
    // passed.
    const double bytes = credit(now) + 1e-3; // nanosecond rounding
    return bytes >= slice_ ? static_cast<std::size_t>(std::floor(bytes)) : 0;
}

void LinePacer::consumed(std::size_t bytes) {
    if (rate_ > 0) {
        lineFree_ += lineTime(static_cast<double>(bytes));
    }
}

void LinePacer::idle(Clock::time_point now) {
    if (rate_ > 0) {
        lineFree_ = std::max(lineFree_, now - lineTime(slice_));
    }
}

LinePacer::Clock::duration LinePacer::waitTime(Clock::time_point now) const {
    if (rate_ <= 0) {
        return Clock::duration::zero();
    }
    const double missing = slice_ - credit(now);
    if (missing <= 0) {
        return Clock::duration::zero();
    }
    return std::chrono::ceil<Clock::duration>(Seconds(missing / rate_));
}

} // namespace flash::sim
