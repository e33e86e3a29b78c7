/*
 * Runs a five-state machine over a Telnet stream, one byte per call, and returns an item that is
 * empty while a command is still incomplete. Subnegotiation bytes go to inSub(), which gathers
 * them in sub_ until IAC SE. The state, the pending verb and sub_ last between calls, so a command
 * may be split across reads at any point.
 */
#include "sim/TelnetParser.h"

namespace flash::sim {

using namespace telnet;

TelnetParser::Item TelnetParser::feed(unsigned char byte) {
    using Kind = Item::Kind;
    // Clearing waits for the call after the finished subnegotiation, so that sub() can still be
    // read in between.
    if (subDone_) {
        sub_.clear();
        subDone_ = false;
    }
    switch (state_) {
    case State::Data:
        if (byte == kIac) {
            state_ = State::Iac;
            return {};
        }
        return {Kind::Data, byte};
    case State::Iac:
        if (byte == kIac) {
            state_ = State::Data;
            return {Kind::Data, byte};
        }
        // WILL to DONT are the consecutive codes 251 to 254; the option byte comes with the next
        // call.
        if (byte >= kWill && byte <= kDont) {
            verb_ = byte;
            state_ = State::Verb;
        } else if (byte == kSb) {
            sub_.clear();
            state_ = State::Sub;
        } else {
            state_ = State::Data; // NOP, GA, AYT and the like carry nothing for a line
        }
        return {};
    case State::Verb:
        state_ = State::Data;
        return {Kind::Verb, 0, verb_, byte};
    case State::Sub:
    case State::SubIac:
        return inSub(byte);
    }
    return {};
}

TelnetParser::Item TelnetParser::inSub(unsigned char byte) {
    if (state_ == State::Sub) {
        if (byte == kIac) {
            state_ = State::SubIac;
        } else if (sub_.size() < kMaxSub) {
            sub_.push_back(static_cast<char>(byte));
        }
        return {};
    }
    if (byte == kIac) {
        state_ = State::Sub;
        // A doubled IAC counts as one byte towards the limit.
        if (sub_.size() < kMaxSub) {
            sub_.push_back(static_cast<char>(byte));
        }
        return {};
    }
    state_ = State::Data;
    if (byte != kSe) {
        // IAC followed by anything but SE or IAC ends the subnegotiation unfinished: dropped.
        sub_.clear();
        return {};
    }
    subDone_ = true;
    return {Item::Kind::Sub};
}

} // namespace flash::sim
