/*
 * Turns decimal text into integers that saturate, and does the arithmetic of a serial line: the
 * rates accepted, the bits a character costs and the pace an upload shows. The functions share no
 * state. The character size feeds lineBytesPerSecond, whose result is the ceiling uploadPace puts
 * on a measured rate.
 */
#include "core/Numbers.h"

#include <algorithm>
#include <limits>

namespace flash {

qint64 decimalNumber(QByteArrayView text) {
    qsizetype i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. Once at the maximum, each
        // further digit lands here again, so the value stays there; a negative number stops at
        // -kMax, one above the type's minimum.
        if (value > (kMax - digit) / 10) {
            value = kMax;
            continue;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool isLineRate(int baud) {
    return std::find(kLineRates.begin(), kLineRates.end(), baud) != kLineRates.end();
}

int bitsPerCharacter(int dataBits, bool parityBit, int stopBits) {
    return 1 + dataBits + (parityBit ? 1 : 0) + (stopBits == 2 ? 2 : 1);
}

double lineBytesPerSecond(int baud, int bitsPerCharacter) {
    if (baud <= 0 || bitsPerCharacter <= 0)
        return 0.0;
    return static_cast<double>(baud) / bitsPerCharacter;
}

UploadPace uploadPace(qint64 sent, qint64 total, qint64 elapsedMs, double lineBytesPerSecond) {
    UploadPace pace;
    if (sent <= 0 || elapsedMs <= 0)
        return pace;
    pace.known = true;
    pace.bytesPerSecond = static_cast<double>(sent) * 1000.0 / static_cast<double>(elapsedMs);
    // At 115200 baud and 10 bits a character the line carries 11520 bytes a second; 4096 bytes
    // taken in 100 ms measure 40960, so 11520 is shown.
    if (lineBytesPerSecond > 0 && pace.bytesPerSecond > lineBytesPerSecond) {
        pace.bytesPerSecond = lineBytesPerSecond;
        pace.atLineRate = true;
    }
    const qint64 left = std::max<qint64>(total - sent, 0);
    pace.secondsLeft = static_cast<qint64>(static_cast<double>(left) / pace.bytesPerSecond + 0.5);
    return pace;
}

} // namespace flash
