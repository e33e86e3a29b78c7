#pragma once
// The device server's side of a Telnet connection with the COM port control option (RFC 2217):
// the option negotiation, the port's settings and control lines as the client sets them, and
// the data in between with its IAC bytes undoubled. No I/O: bytes in, data and answers out.

#include "sim/TelnetParser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flash::sim {

// A change of the line the client asked for (or, for Suspend, the server told it).
struct LineChange {
    enum class Kind {
        Baud,        // value: the rate; refused: the rate asked for and not taken
        DataSize,    // 5..8
        Parity,      // 1 none, 2 odd, 3 even, 4 mark, 5 space
        StopSize,    // 1, 2, 3 (1.5)
        Flow,        // the outbound flow control: 1 none, 2 XON/XOFF, 3 RTS/CTS, 17..19
        InboundFlow, // 14 none, 15 XON/XOFF, 16 RTS/CTS
        Break,       // 1 on, 0 off
        Dtr,         // 1 on, 0 off
        Rts,         // 1 on, 0 off
        Purge,       // 1 receive buffer, 2 transmit buffer, 3 both
        Suspend,     // 1: the client was told to stop sending, 0: to go on
    };
    Kind kind;
    std::uint32_t value = 0;
    bool refused = false;
};

// "BAUD 115200", "PARITY EVEN", "DTR 0", "BAUD 57600 refused".
std::string describeChange(const LineChange& change);

class ComPortServer {
public:
    // Modem state told at the start: carrier detect, DSR and CTS up, each as a change.
    static constexpr unsigned char kModemState = 0xbb;

    ComPortServer(std::uint32_t baud, std::vector<std::uint32_t> refusedBauds);

    // What the server says first: DO COM-PORT-OPTION, WILL BINARY, DO BINARY.
    std::string greeting();
    // Takes bytes from the client: its data bytes are appended to `data`, its commands answered.
    void feed(std::string_view bytes, std::string& data);
    // The answers since the last call, ready to send.
    std::string takeAnswers();
    // The changes of the line since the last call.
    std::vector<LineChange> takeChanges();
    // Tells the client to stop (true) or go on sending (false).
    void suspendClient(bool suspend);

    // Data bytes ready to send: every 0xFF doubled.
    static std::string escape(std::string_view data);

    std::uint32_t baud() const { return baud_; }

private:
    struct OptionState {
        bool enabled = false;
        bool asked = false; // we proposed it and wait for the answer
    };

    void onVerb(unsigned char verb, unsigned char option);
    void onClientWill(unsigned char option, bool will);
    void onClientDo(unsigned char option, bool doIt);
    void onSub(std::string_view sub);
    void onCommand(unsigned char command, std::string_view value);
    std::uint32_t setBaud(std::string_view value);
    unsigned char setSmall(LineChange::Kind kind, unsigned char value, unsigned char& current,
                           unsigned char low, unsigned char high);
    unsigned char setControl(unsigned char value);
    void sendVerb(unsigned char verb, unsigned char option);
    void sendSub(unsigned char command, std::string_view value);
    void sendSub(unsigned char command, unsigned char value);
    void change(LineChange::Kind kind, std::uint32_t value, bool refused = false);

    TelnetParser parser_;
    std::string answers_;
    std::vector<LineChange> changes_;
    std::vector<std::uint32_t> refusedBauds_;
    OptionState his_[256];
    OptionState ours_[256];
    std::uint32_t baud_;
    unsigned char dataSize_ = 8;
    unsigned char parity_ = 1;
    unsigned char stopSize_ = 1;
    unsigned char flow_ = 1;
    unsigned char inboundFlow_ = 14;
    bool breakOn_ = false;
    bool dtrOn_ = true;
    bool rtsOn_ = true;
    unsigned char lineStateMask_ = 0;
    unsigned char modemStateMask_ = 255;
    bool modemStateTold_ = false;
};

} // namespace flash::sim
