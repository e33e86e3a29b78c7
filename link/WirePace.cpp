/*
 * Models the serial line as one point in time, lineFreeAt_, when it will have sent everything
 * handed over. handed() moves that point on, and behind() turns the time left, less the lead, back
 * into bytes.
 */
#include "link/WirePace.h"

#include "core/Numbers.h"

#include <algorithm>
#include <climits>

namespace flash {

void WirePace::setFraming(const Framing& framing) {
    baud_ = std::max<qint64>(framing.baud, 1);
    bitsPerCharacter_ =
        bitsPerCharacter(framing.dataBits, framing.parity != Parity::None, framing.stopBits);
}

// Divides by baud_, so handed() returns early while that is 0. At 9600 baud and 10 bits, 960 bytes
// take 100,000 microseconds.
qint64 WirePace::lineMicros(qint64 bytes) const {
    return bytes * bitsPerCharacter_ * 1'000'000 / baud_;
}

void WirePace::handed(qint64 bytes) {
    if (bytes <= 0 || baud_ == 0)
        return;
    const Clock::time_point now = Clock::now();
    // An idle line starts from now, not from a moment in the past.
    lineFreeAt_ = std::max(lineFreeAt_, now) + std::chrono::microseconds(lineMicros(bytes));
}

int WirePace::behind() const {
    if (baud_ == 0)
        return 0;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          lineFreeAt_ - Clock::now() - std::chrono::milliseconds(kLeadMs))
                          .count();
    // Also covers a line that was never handed anything.
    if (left <= 0)
        return 0;
    // Rounded up: a byte still partly on its way has not been sent.
    const qint64 bytes = (left * baud_ + bitsPerCharacter_ * 1'000'000 - 1) /
                         (static_cast<qint64>(bitsPerCharacter_) * 1'000'000);
    return static_cast<int>(std::min<qint64>(bytes, INT_MAX));
}

} // namespace flash
