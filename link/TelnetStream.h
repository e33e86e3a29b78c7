#pragma once
// The Telnet stream (RFC 854) that an RFC 2217 device server speaks: data with its IAC bytes
// doubled, commands and option negotiation, and subnegotiations.

#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <utility>

namespace flash::telnet {

constexpr uchar kIac = 255;
constexpr uchar kDont = 254;
constexpr uchar kDo = 253;
constexpr uchar kWont = 252;
constexpr uchar kWill = 251;
constexpr uchar kSb = 250;
constexpr uchar kSe = 240;
// Options.
constexpr uchar kBinary = 0;
constexpr uchar kComPort = 44;

// The bytes with every IAC doubled.
QByteArray escaped(QByteArrayView bytes);
// How many of the bytes of `data` went when `sent` bytes of its escaped form did; `split` tells
// whether the last of them is a 255 of which only the first half went.
qint64 bytesSent(QByteArrayView data, qint64 sent, bool* split);
// IAC `verb` `option`.
QByteArray command(uchar verb, uchar option);
// IAC SB `option` `code` `value` (escaped) IAC SE.
QByteArray subnegotiation(uchar option, uchar code, QByteArrayView value);

// The data of a received stream, taken apart piece by piece as it arrives: a command or a
// subnegotiation split over several pieces is put together.
class Decoder {
public:
    // DO, DONT, WILL or WONT and its option.
    using Negotiation = std::function<void(uchar verb, uchar option)>;
    // The bytes between IAC SB and IAC SE, IAC IAC undone.
    using Subnegotiation = std::function<void(const QByteArray& body)>;

    Decoder(Negotiation negotiation, Subnegotiation subnegotiation)
        : negotiation_(std::move(negotiation)), subnegotiation_(std::move(subnegotiation)) {}

    // Appends the data among `bytes` to `data`; the commands go to their handlers.
    void decode(QByteArrayView bytes, QByteArray& data);
    // Forgets a piece begun.
    void reset();

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    // A subnegotiation longer than any the device servers send is cut short.
    static constexpr qsizetype kSubLimit = 256;

    Negotiation negotiation_;
    Subnegotiation subnegotiation_;
    State state_ = State::Data;
    uchar verb_ = 0;
    QByteArray sub_;
};

} // namespace flash::telnet
