/*
 * Plays the server end of a Telnet connection with the COM port control option, keeping the serial
 * settings as plain members. feed() runs received bytes through the parser: data goes to the
 * caller, while option verbs and subnegotiations update the state here. Replies gather in one
 * buffer and line changes in a list, and both wait until the caller fetches them with
 * takeAnswers() and takeChanges(). greeting() opens the negotiation and marks what it asked for,
 * so that the client's replies are not answered again.
 */
#include "sim/ComPortServer.h"

#include <algorithm>
#include <array>

namespace flash::sim {

using namespace telnet;

namespace {

// The commands of the COM port control option, as the client sends them; the server's answer
// to each is the same number plus 100.
enum Command : unsigned char {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    // Sent by the server unasked, like the two flow control commands below, and also raised by
    // 100: 107, 108 and 109 on the wire.
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr unsigned char kAnswer = 100;
constexpr std::string_view kSignatureText = "flash-unit-sim";

// The options accepted when the client offers them; another one is answered with DONT.
bool clientMayWill(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// The COM port option is absent because the client is the side that offers it; a DO for it gets
// WONT.
bool serverMayWill(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead;
}

// Looks up a name in a list whose first entry stands for `first`: value 3 with first 1 gives the
// third name. A value outside the list is shown as its number.
std::string nameOf(std::uint32_t value, std::initializer_list<std::string_view> names,
                   std::uint32_t first) {
    // Wraps to a huge number when value is below first, so the index may be used only after the
    // test that follows.
    const std::uint32_t index = value - first;
    if (value < first || index >= names.size()) {
        return std::to_string(value);
    }
    return std::string(names.begin()[index]);
}

std::string valueText(const LineChange& change) {
    using Kind = LineChange::Kind;
    switch (change.kind) {
    case Kind::Parity:
        return nameOf(change.value, {"NONE", "ODD", "EVEN", "MARK", "SPACE"}, 1);
    case Kind::StopSize:
        return nameOf(change.value, {"1", "2", "1.5"}, 1);
    case Kind::Flow:
        // Outbound flow has two separate ranges, 1 to 3 and 17 to 19, each with its own list of
        // names.
        return change.value >= 17 ? nameOf(change.value, {"DCD", "DTR", "DSR"}, 17)
                                  : nameOf(change.value, {"NONE", "XONXOFF", "RTSCTS"}, 1);
    case Kind::InboundFlow:
        return nameOf(change.value, {"NONE", "XONXOFF", "RTSCTS"}, 14);
    case Kind::Purge:
        return nameOf(change.value, {"RX", "TX", "BOTH"}, 1);
    default:
        return std::to_string(change.value);
    }
}

} // namespace

// Gives one line of text per change, such as "PARITY EVEN" or "BAUD 921600 refused".
std::string describeChange(const LineChange& change) {
    static constexpr std::array<std::string_view, 11> kNames{
        "BAUD",  "DATASIZE", "PARITY", "STOPSIZE", "FLOW",   "INFLOW",
        "BREAK", "DTR",      "RTS",    "PURGE",    "SUSPEND"};
    // The kind's number is the index, so the names must stand in the order of LineChange::Kind and
    // grow with it.
    std::string text(kNames[static_cast<std::size_t>(change.kind)]);
    text += ' ' + valueText(change);
    if (change.refused) {
        text += " refused";
    }
    return text;
}

// The starting rate is not compared with the refused ones; that list applies only to rates the
// client asks for.
ComPortServer::ComPortServer(std::uint32_t baud, std::vector<std::uint32_t> refusedBauds)
    : refusedBauds_(std::move(refusedBauds)), baud_(baud) {}

// Binary is negotiated once for each direction, hence both WILL and DO. `asked` is set so that the
// client's agreement counts as the reply and draws no further verb. The result also holds answers
// still waiting from before.
std::string ComPortServer::greeting() {
    his_[kComPort].asked = true;
    sendVerb(kDo, kComPort);
    ours_[kBinary].asked = true;
    sendVerb(kWill, kBinary);
    his_[kBinary].asked = true;
    sendVerb(kDo, kBinary);
    return takeAnswers();
}

// Data bytes are appended to `data`, which is not cleared first. The parser is a member and takes
// one byte at a time, so a command may be split between two calls.
void ComPortServer::feed(std::string_view bytes, std::string& data) {
    for (const char c : bytes) {
        const TelnetParser::Item item = parser_.feed(static_cast<unsigned char>(c));
        switch (item.kind) {
        case TelnetParser::Item::Kind::Data:
            data.push_back(static_cast<char>(item.byte));
            break;
        case TelnetParser::Item::Kind::Verb:
            onVerb(item.verb, item.option);
            break;
        case TelnetParser::Item::Kind::Sub:
            // The subnegotiation is handled at once, before the next byte goes into the parser.
            onSub(parser_.sub());
            break;
        case TelnetParser::Item::Kind::None:
            break;
        }
    }
}

// The swap leaves the buffer empty, so each answer is handed out once.
std::string ComPortServer::takeAnswers() {
    std::string answers;
    answers.swap(answers_);
    return answers;
}

std::vector<LineChange> ComPortServer::takeChanges() {
    std::vector<LineChange> changes;
    changes.swap(changes_);
    return changes;
}

// Tells the client to hold or resume its sending and records this as a change with value 1 or 0.
// Nothing here holds back data that still arrives.
void ComPortServer::suspendClient(bool suspend) {
    sendSub(suspend ? kFlowControlSuspend : kFlowControlResume, std::string_view());
    change(LineChange::Kind::Suspend, suspend ? 1 : 0);
}

// Doubles each IAC byte, so that the receiver reads it as data and not as the start of a command.
// The reserve is only an estimate; a text with more of them makes the string grow.
std::string ComPortServer::escape(std::string_view data) {
    std::string escaped;
    escaped.reserve(data.size() + data.size() / 16);
    for (const char c : data) {
        escaped.push_back(c);
        if (static_cast<unsigned char>(c) == kIac) {
            escaped.push_back(c);
        }
    }
    return escaped;
}

void ComPortServer::onVerb(unsigned char verb, unsigned char option) {
    if (verb == kWill || verb == kWont) {
        onClientWill(option, verb == kWill);
    } else {
        onClientDo(option, verb == kDo);
    }
}

// The client offers (or withdraws) an option of its own. An offer that crosses our DO is the
// answer to it, so it gets none.
void ComPortServer::onClientWill(unsigned char option, bool will) {
    OptionState& state = his_[option];
    const bool asked = state.asked;
    // Any reply uses up our request, a refusal too, so a later WILL counts as a new offer and is
    // answered with DO.
    state.asked = false;
    if (!will) {
        // Only a real change is confirmed. Answering a WONT for an option that is already off
        // could set both ends confirming each other without end.
        if (state.enabled) {
            state.enabled = false;
            sendVerb(kDont, option);
        }
        return;
    }
    if (!clientMayWill(option)) {
        sendVerb(kDont, option);
        return;
    }
    if (state.enabled) {
        return;
    }
    state.enabled = true;
    if (!asked) {
        sendVerb(kDo, option);
    }
    // The modem state goes out when the option is first enabled, after the DO if one is due.
    // Switching the option off and on again does not repeat it. A mask the client set beforehand
    // is applied.
    if (option == kComPort && !modemStateTold_) {
        modemStateTold_ = true;
        sendSub(kNotifyModemState, static_cast<unsigned char>(kModemState & modemStateMask_));
    }
}

// The client asks us to use an option (or to stop).
void ComPortServer::onClientDo(unsigned char option, bool doIt) {
    OptionState& state = ours_[option];
    const bool asked = state.asked;
    state.asked = false;
    if (!doIt) {
        if (state.enabled) {
            state.enabled = false;
            sendVerb(kWont, option);
        }
        return;
    }
    if (!serverMayWill(option)) {
        sendVerb(kWont, option);
        return;
    }
    if (state.enabled) {
        return;
    }
    state.enabled = true;
    if (!asked) {
        sendVerb(kWill, option);
    }
}

void ComPortServer::onSub(std::string_view sub) {
    // The first byte is the option and the second the command; the rest, possibly empty, is the
    // value.
    if (sub.size() < 2 || static_cast<unsigned char>(sub[0]) != kComPort) {
        return;
    }
    onCommand(static_cast<unsigned char>(sub[1]), sub.substr(2));
}

void ComPortServer::onCommand(unsigned char command, std::string_view value) {
    using Kind = LineChange::Kind;
    // An empty value reads as 0, so for the one-byte settings and the control command it acts as a
    // query, while for the masks it sets 0.
    const unsigned char first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    switch (command) {
    case kSignature:
        // An empty signature is a request for ours; one with text is the client's own and gets no
        // answer.
        if (value.empty()) {
            sendSub(kSignature, kSignatureText);
        }
        break;
    case kSetBaudRate:
        if (value.size() == 4) {
            // The answer carries the rate in force afterwards, which is the old one if the request
            // was refused. It goes out high byte first: 115200 is 00 01 C2 00.
            const std::uint32_t taken = setBaud(value);
            const std::array<char, 4> bytes{
                static_cast<char>(taken >> 24), static_cast<char>(taken >> 16),
                static_cast<char>(taken >> 8), static_cast<char>(taken)};
            sendSub(kSetBaudRate, std::string_view(bytes.data(), bytes.size()));
        }
        break;
    case kSetDataSize:
        sendSub(command, setSmall(Kind::DataSize, first, dataSize_, 5, 8));
        break;
    case kSetParity:
        sendSub(command, setSmall(Kind::Parity, first, parity_, 1, 5));
        break;
    case kSetStopSize:
        sendSub(command, setSmall(Kind::StopSize, first, stopSize_, 1, 3));
        break;
    case kSetControl:
        sendSub(command, setControl(first));
        break;
    case kSetLineStateMask:
        lineStateMask_ = first;
        sendSub(command, lineStateMask_);
        break;
    case kSetModemStateMask:
        modemStateMask_ = first;
        sendSub(command, modemStateMask_);
        break;
    case kPurgeData:
        // Purging clears nothing here; it is recorded for the caller and confirmed. Values outside
        // 1 to 3 get no answer.
        if (first >= 1 && first <= 3) {
            change(Kind::Purge, first);
            sendSub(command, first);
        }
        break;
    default:
        break; // notifications and flow control from the client need no answer
    }
}

std::uint32_t ComPortServer::setBaud(std::string_view value) {
    std::uint32_t asked = 0;
    for (const char c : value) {
        // Without the cast, a byte of 0x80 or more could be a negative char and overwrite the
        // higher bits with ones.
        asked = (asked << 8) | static_cast<unsigned char>(c);
    }
    // Rate 0 is a query: it is answered without recording a change.
    if (asked == 0) {
        return baud_;
    }
    const bool refused =
        std::find(refusedBauds_.begin(), refusedBauds_.end(), asked) != refusedBauds_.end();
    // Refused rates are recorded too, with their flag. With 9600 set and 921600 on the refused
    // list, asking for 921600 records it as refused and answers 9600.
    change(LineChange::Kind::Baud, asked, refused);
    if (!refused) {
        baud_ = asked;
    }
    return baud_;
}

// A setting of one byte: 0 asks for the current value, one in [low, high] is taken, any other
// is not and the current value is the answer.
unsigned char ComPortServer::setSmall(LineChange::Kind kind, unsigned char value,
                                      unsigned char& current, unsigned char low,
                                      unsigned char high) {
    // `low` must stay above 0, or the query value would be taken as a setting. With 8 data bits
    // set, a 9 changes nothing and is answered with 8.
    if (value >= low && value <= high) {
        current = value;
        change(kind, value);
    }
    return current;
}

// One number space holds several settings. 0, 4, 7, 10 and 13 ask for outbound flow, break, DTR,
// RTS and inbound flow; the other known values set one of them and are returned as their own
// confirmation.
unsigned char ComPortServer::setControl(unsigned char value) {
    using Kind = LineChange::Kind;
    const auto onOff = [this](Kind kind, bool& line, bool on, unsigned char answer) {
        line = on;
        change(kind, on ? 1 : 0);
        return answer;
    };
    switch (value) {
    case 0:
        return flow_;
    case 1:
    case 2:
    case 3:
    case 17:
    case 18:
    case 19:
        // Both ranges share one member, so choosing 17 replaces an earlier 2.
        flow_ = value;
        change(Kind::Flow, value);
        return value;
    case 4:
        return breakOn_ ? 5 : 6;
    case 5:
    case 6:
        return onOff(Kind::Break, breakOn_, value == 5, value);
    case 7:
        return dtrOn_ ? 8 : 9;
    case 8:
    case 9:
        return onOff(Kind::Dtr, dtrOn_, value == 8, value);
    case 10:
        return rtsOn_ ? 11 : 12;
    case 11:
    case 12:
        return onOff(Kind::Rts, rtsOn_, value == 11, value);
    case 13:
        return inboundFlow_;
    case 14:
    case 15:
    case 16:
        inboundFlow_ = value;
        change(Kind::InboundFlow, value);
        return value;
    default:
        // An unknown value changes nothing and is answered with the outbound flow setting.
        return flow_;
    }
}

void ComPortServer::sendVerb(unsigned char verb, unsigned char option) {
    answers_.push_back(static_cast<char>(kIac));
    answers_.push_back(static_cast<char>(verb));
    answers_.push_back(static_cast<char>(option));
}

// Only the value is escaped; the IAC bytes of the frame must stay single to be read as commands. A
// mask of 255 therefore takes two bytes between the command and the closing IAC SE.
void ComPortServer::sendSub(unsigned char command, std::string_view value) {
    answers_.push_back(static_cast<char>(kIac));
    answers_.push_back(static_cast<char>(kSb));
    answers_.push_back(static_cast<char>(kComPort));
    answers_.push_back(static_cast<char>(command + kAnswer));
    answers_ += escape(value);
    answers_.push_back(static_cast<char>(kIac));
    answers_.push_back(static_cast<char>(kSe));
}

void ComPortServer::sendSub(unsigned char command, unsigned char value) {
    const char byte = static_cast<char>(value);
    // The view refers to a local byte, which is enough because the other overload copies it into
    // the answers before returning.
    sendSub(command, std::string_view(&byte, 1));
}

// Changes keep the order in which they happened until takeChanges() fetches them. A setting
// repeated with the same value is recorded again.
void ComPortServer::change(LineChange::Kind kind, std::uint32_t value, bool refused) {
    changes_.push_back(LineChange{kind, value, refused});
}

} // namespace flash::sim
