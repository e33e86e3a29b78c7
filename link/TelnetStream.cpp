/*
 * Builds and takes apart Telnet byte streams. On the way out, data has its 255 bytes doubled so
 * that none reads as a command, and bytesSent() turns a count of escaped bytes back into a count
 * of data bytes after a partial write. On the way in, Decoder runs one state machine over the
 * bytes and keeps its state between calls, so a piece may end anywhere.
 */
#include "link/TelnetStream.h"

namespace flash::telnet {

QByteArray escaped(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16 + 2);
    for (const char c : bytes) {
        out.append(c);
        if (static_cast<uchar>(c) == kIac)
            out.append(c);
    }
    return out;
}

// For data A, 255, B the escaped form has four bytes. With `sent` 2 the count reaches 1, then 3,
// so the result is 2 with `split` true: the second 255 still has to go before B.
qint64 bytesSent(QByteArrayView data, qint64 sent, bool* split) {
    qint64 escapedCount = 0;
    qint64 count = 0;
    while (escapedCount < sent && count < data.size()) {
        escapedCount += static_cast<uchar>(data[count]) == kIac ? 2 : 1;
        ++count;
    }
    *split = escapedCount > sent;
    return count;
}

QByteArray command(uchar verb, uchar option) {
    return QByteArray(1, char(kIac)) + char(verb) + char(option);
}

QByteArray subnegotiation(uchar option, uchar code, QByteArrayView value) {
    QByteArray out = command(kSb, option) + char(code);
    out += escaped(value);
    out += char(kIac);
    out += char(kSe);
    return out;
}

void Decoder::reset() {
    state_ = State::Data;
    sub_.clear();
}

void Decoder::decode(QByteArrayView bytes, QByteArray& data) {
    for (const char c : bytes) {
        const auto b = static_cast<uchar>(c);
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Iac;
            else
                data.append(c);
            break;
        case State::Iac:
            // Set first, so that a command without an option ends here; the branches below
            // override it.
            state_ = State::Data;
            if (b == kIac) {
                data.append(c);
            } else if (b >= kWill) {
                // 255 is handled above, so this range is exactly WILL, WONT, DO and DONT, 251 to
                // 254.
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                sub_.clear();
                state_ = State::Sub;
            } // any other command (NOP, a lone SE, ...) carries nothing for the line
            break;
        case State::Option:
            state_ = State::Data;
            negotiation_(verb_, b);
            break;
        case State::Sub:
            if (b == kIac)
                state_ = State::SubIac;
            else if (sub_.size() < kSubLimit)
                sub_.append(c);
            break;
        case State::SubIac:
            if (b == kSe) {
                state_ = State::Data;
                subnegotiation_(sub_);
                // Cleared only after the handler, which is given a reference to this very buffer.
                sub_.clear();
            } else {
                // IAC IAC is a 255 in the body; anything else does not belong there.
                if (b == kIac && sub_.size() < kSubLimit)
                    sub_.append(c);
                state_ = State::Sub;
            }
            break;
        }
    }
}

} // namespace flash::telnet
