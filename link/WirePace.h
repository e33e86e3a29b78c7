#pragma once
// What a serial device server still has to put on its serial line of the bytes a connection
// handed it, at the rate the line was given.
//
// Over a network the connection takes bytes long before the unit has them: the server's
// kernel acknowledges them into its receive queue (ser2net on a pseudo-terminal was seen
// holding about 124 KiB there), and the serial line behind it empties that at its rate. A
// network device counts the bytes the line has not sent yet as its unsent bytes, so that the
// port's wait before each block waits for the line, not for the connection.
//
// A lead of kLeadMs of line time is allowed to wait beyond the line: the next block is handed
// over while the line still sends the last one, so that the network's round trip does not
// leave the line idle between blocks.

#include "link/LineDevice.h"

#include <QtGlobal>
#include <chrono>

namespace flash {

class WirePace {
public:
    static constexpr qint64 kLeadMs = 80;

    // The line's rate and characters from now on; the bytes on their way keep their times.
    // Until a rate is given there is no pace: nothing is counted as on its way.
    void setFraming(const Framing& framing);
    // `bytes` were handed to the connection now.
    void handed(qint64 bytes);
    // The bytes the line has not sent yet beyond the lead.
    int behind() const;
    // Nothing is on its way (the connection closed, its output was purged).
    void clear() { lineFreeAt_ = {}; }
    // No rate: a closed device.
    void reset() { *this = WirePace(); }

private:
    using Clock = std::chrono::steady_clock;

    // Microseconds of line time for `bytes`.
    qint64 lineMicros(qint64 bytes) const;

    qint64 baud_ = 0;
    int bitsPerCharacter_ = 10;
    // When the line will have sent everything handed so far.
    Clock::time_point lineFreeAt_{};
};

} // namespace flash
