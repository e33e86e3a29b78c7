#pragma once
// Splits the byte stream of a Telnet connection into data, option verbs (WILL, WONT, DO, DONT)
// and subnegotiations, one byte at a time. A doubled IAC is one data byte 0xFF, inside a
// subnegotiation as well.

#include <cstdint>
#include <string>

namespace flash::sim {

namespace telnet {
constexpr unsigned char kSe = 240;
constexpr unsigned char kSb = 250;
constexpr unsigned char kWill = 251;
constexpr unsigned char kWont = 252;
constexpr unsigned char kDo = 253;
constexpr unsigned char kDont = 254;
constexpr unsigned char kIac = 255;
constexpr unsigned char kBinary = 0;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPort = 44;
} // namespace telnet

class TelnetParser {
public:
    struct Item {
        enum class Kind {
            None, // the byte was part of a command not complete yet, or one that means nothing
            Data, // `byte` is a data byte
            Verb, // `verb` (WILL, WONT, DO, DONT) about `option`
            Sub,  // a whole subnegotiation: `sub` holds what stood between IAC SB and IAC SE
        };
        Kind kind = Kind::None;
        unsigned char byte = 0;
        unsigned char verb = 0;
        unsigned char option = 0;
    };

    // Longest subnegotiation kept; the rest of a longer one is dropped.
    static constexpr std::size_t kMaxSub = 256;

    Item feed(unsigned char byte);
    // The last subnegotiation (valid after an item of kind Sub, until the next feed).
    const std::string& sub() const { return sub_; }

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };

    Item inSub(unsigned char byte);

    State state_ = State::Data;
    unsigned char verb_ = 0;
    std::string sub_;
    bool subDone_ = false;
};

} // namespace flash::sim
