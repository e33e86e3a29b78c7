#pragma once
// The C-style decimal conversion of settings and script arguments, and the line rates the
// loader offers.

#include <QByteArrayView>
#include <QtGlobal>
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

// The bits one character takes on the line: its start bit, data bits, a parity bit (any parity
// but none) and stop bits (2, or 1 for any other count).
int bitsPerCharacter(int dataBits, bool parityBit, int stopBits);
// The most bytes a second the line carries: its rate over the bits of a character; 0 when
// either is unknown (0 or less).
double lineBytesPerSecond(int baud, int bitsPerCharacter);

// The pace an upload's progress shows. The bytes counted are those the port took: on a serial
// device its driver's transmit buffer holds some not yet on the line, on a pseudo-terminal its
// buffer, and the far end's buffer cannot be seen at all. So a measured rate above what the line
// carries is never shown: the line's rate is (atLineRate), and the time left is counted at it.
struct UploadPace {
    bool known = false;        // false until bytes have gone and time has passed
    double bytesPerSecond = 0; // the rate shown: measured, at most the line's
    bool atLineRate = false;   // the port took the bytes faster than the line carries them
    qint64 secondsLeft = 0;    // the bytes not yet taken at the rate shown, rounded
};
// `sent` of `total` bytes taken in `elapsedMs`; `lineBytesPerSecond` 0 when the line is unknown.
UploadPace uploadPace(qint64 sent, qint64 total, qint64 elapsedMs, double lineBytesPerSecond);

} // namespace flash
