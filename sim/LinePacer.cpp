#include "sim/LinePacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flash::sim {

LinePacer::LinePacer(std::uint32_t baud, Clock::time_point now)
    : rate_(baud / 10.0), slice_(std::max(1.0, rate_ * 0.004)), cap_(slice_ * 4), credit_(slice_),
      last_(now) {}

void LinePacer::refill(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    if (seconds > 0) {
        credit_ = std::min(cap_, credit_ + seconds * rate_);
        last_ = now;
    }
}

std::size_t LinePacer::allowance(Clock::time_point now) {
    if (rate_ <= 0) {
        return std::numeric_limits<std::size_t>::max();
    }
    refill(now);
    return credit_ >= slice_ ? static_cast<std::size_t>(std::floor(credit_)) : 0;
}

void LinePacer::consumed(std::size_t bytes) {
    if (rate_ > 0) {
        credit_ -= static_cast<double>(bytes);
    }
}

LinePacer::Clock::duration LinePacer::waitTime(Clock::time_point now) const {
    if (rate_ <= 0) {
        return Clock::duration::zero();
    }
    const double seconds = std::chrono::duration<double>(now - last_).count();
    const double missing = slice_ - std::min(cap_, credit_ + std::max(0.0, seconds) * rate_);
    if (missing <= 0) {
        return Clock::duration::zero();
    }
    return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(missing / rate_));
}

} // namespace flash::sim
