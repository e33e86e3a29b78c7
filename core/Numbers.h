#pragma once
// The C-style decimal conversion of settings and script arguments, and the line rates the
// loader offers.

#include <QByteArrayView>
#include <array>

namespace flash {

// Leading white space skipped, an optional sign, then digits up to the first non-digit; no
// digits give 0. Saturates instead of overflowing.
qint64 decimalNumber(QByteArrayView text);

// The line rates a port may run at, in baud.
inline constexpr std::array<int, 8> kLineRates = {1200,  2400,  4800,  9600,
                                                  19200, 38400, 57600, 115200};

bool isLineRate(int baud);

} // namespace flash
