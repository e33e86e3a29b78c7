#include "sim/LinePacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flash::sim {

namespace {

using Seconds = std::chrono::duration<double>;

} // namespace

LinePacer::LinePacer(std::uint32_t baud, Clock::time_point now)
    : baud_(baud), rate_(baud / 10.0), slice_(std::max(1.0, rate_ * Seconds(kSlice).count())),
      lineFree_(now) {
    if (rate_ > 0) {
        lineFree_ -= std::chrono::duration_cast<Clock::duration>(Seconds(slice_ / rate_));
    }
}

double LinePacer::credit(Clock::time_point now) const {
    Clock::time_point from = std::max(lineFree_, now - Clock::duration(kMaxBacklog));
    if (idle_) {
        // Data that finds an idle line starts now: one slice may be read at once.
        from = std::max(from,
                        now - std::chrono::duration_cast<Clock::duration>(Seconds(slice_ / rate_)));
    }
    return Seconds(now - from).count() * rate_;
}

std::size_t LinePacer::allowance(Clock::time_point now) {
    if (rate_ <= 0) {
        return std::numeric_limits<std::size_t>::max();
    }
    const double bytes = credit(now);
    // The line's clock never lags by more than the backlog or, after idling, one slice.
    lineFree_ = now - std::chrono::duration_cast<Clock::duration>(Seconds(bytes / rate_));
    idle_ = false;
    return bytes + 1e-9 >= slice_ ? static_cast<std::size_t>(std::floor(bytes + 1e-9)) : 0;
}

void LinePacer::consumed(std::size_t bytes, std::size_t asked) {
    if (rate_ <= 0) {
        return;
    }
    lineFree_ += std::chrono::duration_cast<Clock::duration>(Seconds(bytes / rate_));
    if (bytes < asked) {
        idle_ = true;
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
