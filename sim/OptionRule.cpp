/*
 * Maps each command line option to the code that checks its value and stores it in SimOptions.
 * find() looks a name up in the kOptions table and returns its row, whose store function takes the
 * options and the value text. A store function is a lambda without captures that picks the target
 * field and leaves the work to one of the shared readers above the table. A reader checks the
 * whole text before it writes, so a refused value leaves the settings as they were, and it reports
 * the outcome as a string that is empty on success.
 */
#include "sim/OptionRule.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace flash::sim {

namespace {

// No limit beyond the one parseNumber sets by its digit count.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The numbers an option takes, and what a value outside them is told.
struct NumberRange {
    // Both ends are inclusive.
    std::uint64_t min;
    std::uint64_t max;
    // A fixed text that readNumber returns as it stands, so it has to be changed together with the
    // limits it spells out.
    const char* error;
};

constexpr NumberRange kCount{0, kUnlimited, "expects a non-negative decimal number"};
constexpr NumberRange kPositive{1, kUnlimited, "expects a positive decimal number"};
constexpr NumberRange kMilliseconds{0, 3'600'000, "expects milliseconds from 0 to 3600000"};
constexpr NumberRange kBaud{1, 100'000'000, "expects a baud rate from 1 to 100000000"};
// Takes the same numbers as kCount and differs only in its message, which tells the user what 0
// means.
constexpr NumberRange kUnitCount{0, kUnlimited,
                                 "expects a non-negative decimal number (0: no end)"};

// Reads plain decimal digits and returns nothing for anything else, so a sign, a blank, a hex
// prefix or a trailing unit such as "10ms" is refused. Leading zeros are accepted but count
// towards the length limit.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max) {
    // Nineteen digits give at most 9999999999999999999, which is below the 64-bit maximum of
    // 18446744073709551615, so the loop below cannot overflow. With twenty digits it could wrap
    // round to a small number that passes the range check.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

bool hasLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The type a number is stored as, for a target that may also hold none.
template <class Target> struct StoredAs { using Type = Target; };
// Unwraps the optional so that readNumber casts to the number type inside it; the assignment then
// also marks the optional as set. A field of type std::optional<std::uint32_t>, for example, is
// given a std::uint32_t.
template <class Target> struct StoredAs<std::optional<Target>> { using Type = Target; };

// The readers of the values: each stores a good value and returns what is wrong with a bad one
// (empty when it is good).

template <class Target>
std::string readNumber(std::string_view value, const NumberRange& range, Target& target) {
    const auto number = parseNumber(value, range.min, range.max);
    if (!number) {
        return range.error;
    }
    // The cast does not check for loss, so the range must keep the number within the target type.
    // kBaud ends at 100000000, which fits the std::uint32_t that addBaud passes in.
    target = static_cast<typename StoredAs<Target>::Type>(*number);
    return {};
}

// One printable character other than a blank.
std::string readPromptChar(std::string_view value, char& target) {
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
    // under the first comparison, as positive ones under the second. The size is tested first
    // because value[0] needs a character to be there.
    if (value.size() != 1 || value[0] <= ' ' || value[0] >= 0x7f) {
        return "expects one printable character";
    }
    target = value[0];
    return {};
}

// A command line: not empty, without a line end.
std::string readCommand(std::string_view value, std::string& target) {
    if (value.empty() || hasLineEnd(value)) {
        return "expects a non-empty command without CR/LF";
    }
    target = value;
    return {};
}

// One more command line of an option that may be repeated.
std::string addCommand(std::string_view value, std::vector<std::string>& targets) {
    // Read into a local string first, so that a bad value adds no entry to the list.
    std::string command;
    std::string error = readCommand(value, command);
    if (error.empty()) {
        targets.push_back(std::move(command));
    }
    return error;
}

// A text the unit prints on a line of its own (it may be empty).
std::string readLineText(std::string_view value, std::string& target) {
    if (hasLineEnd(value)) {
        return "expects a text without CR/LF";
    }
    target = value;
    return {};
}

// A directory or a path: anything but nothing.
std::string readPath(std::string_view value, std::string& target, const char* error) {
    // Only emptiness is tested; whether the path exists or can be written is not looked at here.
    // The caller supplies the message because the same check serves directories and files.
    if (value.empty()) {
        return error;
    }
    target = value;
    return {};
}

std::string readWord(std::string_view value, std::string& target) {
    if (value.empty() || value.find_first_of(" \r\n") != std::string_view::npos) {
        return "expects a non-empty word without blanks";
    }
    target = value;
    return {};
}

// TEXT=ANSWER; a later answer to the same TEXT replaces the earlier one.
std::string addReply(std::string_view value, std::vector<Reply>& replies) {
    // The first '=' splits the value, so TEXT cannot contain one but ANSWER can: "a=b=c" gives the
    // text "a" and hands "b=c" to decodeAnswer.
    const std::size_t eq = value.find('=');
    // Only TEXT is checked for a line end; the answer goes to decodeAnswer as it is, and may be
    // empty.
    if (eq == std::string_view::npos || eq == 0 || hasLineEnd(value.substr(0, eq))) {
        return "expects TEXT=ANSWER with a non-empty TEXT";
    }
    Reply reply{std::string(value.substr(0, eq)), decodeAnswer(value.substr(eq + 1))};
    const auto same = std::find_if(replies.begin(), replies.end(), [&](const Reply& existing) {
        return existing.text == reply.text;
    });
    // Overwriting in place keeps the entry's position and leaves at most one entry per TEXT.
    if (same != replies.end()) {
        *same = std::move(reply);
    } else {
        replies.push_back(std::move(reply));
    }
    return {};
}

// TEXT=FIRST, FIRST ending in a decimal number.
std::string readSerial(std::string_view value, SimOptions& options) {
    const std::size_t eq = value.find('=');
    const std::string_view first = eq == value.npos ? value : value.substr(eq + 1);
    // The empty test has to come before back(), which must not be called on an empty view.
    // "sn?=AB0099" passes and is stored as the query "sn?" and the first serial "AB0099"; "sn?=AB"
    // is refused because it ends in a letter.
    if (eq == value.npos || eq == 0 || hasLineEnd(value) || first.empty() || first.back() < '0' ||
        first.back() > '9') {
        return "expects TEXT=FIRST with FIRST ending in a decimal number";
    }
    options.serialQuery = value.substr(0, eq);
    options.firstSerial = first;
    return {};
}

// [HOST:]PORT, HOST an IPv4 address, a name or an IPv6 address in brackets.
std::string readListen(std::string_view value, std::optional<ListenAddress>& target) {
    ListenAddress address;
    std::string_view port = value;
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:4000"
    // splits into "[::1]" and "4000", and the brackets are then dropped to leave "::1". Without a
    // colon the whole value is the port and the host keeps the default of ListenAddress.
    if (const std::size_t colon = value.rfind(':'); colon != value.npos) {
        std::string_view host = value.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        address.host = host;
        port = value.substr(colon + 1);
    }
    const auto number = parseNumber(port, 0, 65535);
    // An empty host is refused, so ":4000" is an error and not a way to ask for the default host.
    // Port 0 is accepted.
    if (!number || address.host.empty() || hasLineEnd(address.host)) {
        return "expects [HOST:]PORT with PORT from 0 to 65535";
    }
    address.port = static_cast<std::uint16_t>(*number);
    target = address;
    return {};
}

// Goes through a local number so that only a valid rate is appended; a rate given twice is stored
// twice.
std::string addBaud(std::string_view value, std::vector<std::uint32_t>& targets) {
    std::uint32_t baud = 0;
    std::string error = readNumber(value, kBaud, baud);
    if (error.empty()) {
        targets.push_back(baud);
    }
    return error;
}

// BYTES:MS
std::string readSuspend(std::string_view value, NetOptions& target) {
    const std::size_t colon = value.find(':');
    // Without a colon substr(0, npos) takes the whole value, which may well parse, but ms is then
    // empty and the value is refused below. "4096:250" stores 4096 bytes and 250 milliseconds.
    const auto bytes = parseNumber(value.substr(0, colon), 0, kUnlimited);
    const auto ms = colon == value.npos ? std::nullopt
                                        : parseNumber(value.substr(colon + 1), kMilliseconds.min,
                                                      kMilliseconds.max);
    if (!bytes || !ms) {
        return "expects BYTES:MS, MS from 0 to 3600000";
    }
    target.suspendAfter = *bytes;
    target.suspendMs = static_cast<std::uint32_t>(*ms);
    return {};
}

// Cannot fail; it returns the empty string only to fit the signature of Store.
std::string setSwitch(bool& target) {
    target = true;
    return {};
}

using Kind = OptionRule::Kind;
using Value = std::string_view;
constexpr Kind kSwitch = Kind::Switch;
constexpr Kind kValued = Kind::Valued;
// Names the bare true in the third column of the table.
constexpr bool kFixture = true;

// The columns are name, kind, fixture and store. The lambdas must stay free of captures, as only
// then do they convert to the plain function pointer that Store is. A repeated option overwrites
// its field, except where the reader appends to a list or, for replies, replaces by TEXT.
constexpr OptionRule kOptions[] = {
    // The unit.
    {"--prompt", kValued, false,
     [](SimOptions& o, Value v) { return readPromptChar(v, o.unit.prompt); }},
    {"--loader-prompt", kValued, false,
     [](SimOptions& o, Value v) { return readPromptChar(v, o.unit.loaderPrompt); }},
    {"--loader-cmd", kValued, false,
     [](SimOptions& o, Value v) { return readCommand(v, o.unit.loaderCommand); }},
    {"--reply", kValued, false, [](SimOptions& o, Value v) { return addReply(v, o.unit.replies); }},
    {"--word", kValued, false, [](SimOptions& o, Value v) { return readWord(v, o.unit.word); }},
    {"--out", kValued, false,
     [](SimOptions& o, Value v) { return readPath(v, o.outDir, "expects a directory"); }},
    {"--program-ms", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kMilliseconds, o.programMs); }},
    {"--baud", kValued, false, [](SimOptions& o, Value v) { return readNumber(v, kBaud, o.baud); }},
    {"--upload-status", kValued, false,
     [](SimOptions& o, Value v) { return readCommand(v, o.unit.statusQuery); }},
    {"--reboot-on", kValued, false,
     [](SimOptions& o, Value v) { return addCommand(v, o.unit.rebootOn); }},
    {"--boot-ms", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kMilliseconds, o.unit.bootMs); }},
    {"--boot-rom", kValued, false,
     [](SimOptions& o, Value v) { return readLineText(v, o.unit.bootRom); }},
    {"--boot-rom-ms", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kMilliseconds, o.unit.bootRomMs); }},
    // The faults.
    {"--silent", kSwitch, false, [](SimOptions& o, Value) { return setSwitch(o.unit.silent); }},
    {"--no-loader", kSwitch, false,
     [](SimOptions& o, Value) { return setSwitch(o.unit.noLoader); }},
    {"--stall-after", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kCount, o.unit.stallAfter); }},
    {"--hangup-after", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kCount, o.unit.hangupAfter); }},
    {"--hangup-after-commands", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kPositive, o.unit.hangupAfterCommands); }},
    {"--hangup-on", kValued, false,
     [](SimOptions& o, Value v) { return addCommand(v, o.unit.hangupOn); }},
    {"--hangup-before-prompt", kSwitch, false,
     [](SimOptions& o, Value) { return setSwitch(o.unit.hangupBeforePrompt); }},
    {"--reset-after", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kCount, o.unit.resetAfter); }},
    {"--banner", kValued, false,
     [](SimOptions& o, Value v) { return readLineText(v, o.unit.banner); }},
    {"--no-prompt-after-upload", kSwitch, false,
     [](SimOptions& o, Value) { return setSwitch(o.unit.noPromptAfterUpload); }},
    {"--flood", kValued, false,
     [](SimOptions& o, Value v) { return readNumber(v, kCount, o.unit.floodBytes); }},
    {"--bad-checksum", kSwitch, false,
     [](SimOptions& o, Value) { return setSwitch(o.unit.rejectChecksum); }},
    // Units that come and go.
    {"--appear-after", kValued, kFixture,
     [](SimOptions& o, Value v) { return readNumber(v, kMilliseconds, o.appearAfterMs); }},
    {"--leave-after-upload", kValued, kFixture,
     [](SimOptions& o, Value v) { return readNumber(v, kMilliseconds, o.leaveAfterUploadMs); }},
    {"--units", kValued, kFixture,
     [](SimOptions& o, Value v) { return readNumber(v, kUnitCount, o.units); }},
    {"--come-back-after", kValued, kFixture,
     [](SimOptions& o, Value v) { return readNumber(v, kMilliseconds, o.comeBackAfterMs); }},
    {"--fixed-line", kSwitch, kFixture,
     [](SimOptions& o, Value) { return setSwitch(o.fixedLine); }},
    {"--serial", kValued, kFixture, [](SimOptions& o, Value v) { return readSerial(v, o); }},
    {"--faulty-every", kValued, kFixture,
     [](SimOptions& o, Value v) { return readNumber(v, kPositive, o.faultyEvery); }},
    // The network.
    {"--listen-rfc2217", kValued, false,
     [](SimOptions& o, Value v) { return readListen(v, o.net.rfc2217); }},
    {"--listen-tcp", kValued, false,
     [](SimOptions& o, Value v) { return readListen(v, o.net.tcp); }},
    {"--dtr-resets", kSwitch, false,
     [](SimOptions& o, Value) { return setSwitch(o.net.dtrResets); }},
    {"--break-enters-loader", kSwitch, false,
     [](SimOptions& o, Value) { return setSwitch(o.net.breakEntersLoader); }},
    {"--line-log", kValued, false,
     [](SimOptions& o, Value v) { return readPath(v, o.net.lineLogPath, "expects a path"); }},
    {"--refuse-baud", kValued, false,
     [](SimOptions& o, Value v) { return addBaud(v, o.net.refusedBauds); }},
    {"--suspend-after", kValued, false,
     [](SimOptions& o, Value v) { return readSuspend(v, o.net); }},
    // The rest.
    {"--link", kValued, false,
     [](SimOptions& o, Value v) { return readPath(v, o.linkPath, "expects a path"); }},
    {"--help", kSwitch, false, [](SimOptions& o, Value) { return setSwitch(o.help); }},
    {"-h", kSwitch, false, [](SimOptions& o, Value) { return setSwitch(o.help); }},
};

} // namespace

// Compares the full name, dashes included, so the caller has to cut off "=value" first;
// abbreviations are not found. The result points into the constant table, stays valid for the
// whole run and is not to be freed.
const OptionRule* OptionRule::find(std::string_view name) {
    const auto rule =
        std::find_if(std::begin(kOptions), std::end(kOptions),
                     [name](const OptionRule& option) { return option.name == name; });
    return rule == std::end(kOptions) ? nullptr : rule;
}

} // namespace flash::sim
