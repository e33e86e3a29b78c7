#pragma once
// The C-style decimal conversion of settings and script arguments, and the line rates the
// loader offers.

#include <QByteArrayView>
#include <array>

namespace flash {

// Leading white space skipped, an optional sign, then digits up to the first non-digit; no
// digits give 0. Saturates instead of overflowing.
qint64 decimalNumber(QByteArrayView text);

// The line rates a port may run at, in baud: the classic ones up to 115200, then the standard
// rates of today's adapters up to 4000000 (Linux has a speed for each).
inline constexpr std::array<int, 21> kLineRates = {
    1200,   2400,   4800,    9600,    19200,   38400,   57600,   115200,  230400,  460800, 500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

bool isLineRate(int baud);

} // namespace flash
