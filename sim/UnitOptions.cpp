#include "sim/UnitOptions.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

namespace flash::sim {

namespace {

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t min,
                                         std::uint64_t max) {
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

bool isPromptChar(std::string_view text) {
    return text.size() == 1 && text[0] > ' ' && text[0] < 0x7f;
}

bool hasLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

std::string decodeAnswer(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && (text[i + 1] == 'M' || text[i + 1] == 'J')) {
            decoded.push_back(text[i + 1] == 'M' ? '\r' : '\n');
            ++i;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

ParseResult parseOptions(const std::vector<std::string>& args) {
    SimOptions options;
    UnitConfig& unit = options.unit;
    constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

    using Handler = std::function<std::string(std::string_view)>; // returns an error text
    auto count = [](std::optional<std::uint64_t>& target) {
        return [&target](std::string_view value) -> std::string {
            target = parseNumber(value, 0, kUnlimited);
            return target ? "" : "expects a non-negative decimal number";
        };
    };
    auto milliseconds = [](std::uint32_t& target) {
        return [&target](std::string_view value) -> std::string {
            const auto ms = parseNumber(value, 0, 3'600'000);
            target = static_cast<std::uint32_t>(ms.value_or(0));
            return ms ? "" : "expects milliseconds from 0 to 3600000";
        };
    };
    const std::map<std::string, Handler, std::less<>> valued = {
        {"--prompt",
         [&](std::string_view v) -> std::string {
             if (!isPromptChar(v)) {
                 return "expects one printable character";
             }
             unit.prompt = v[0];
             return "";
         }},
        {"--loader-prompt",
         [&](std::string_view v) -> std::string {
             if (!isPromptChar(v)) {
                 return "expects one printable character";
             }
             unit.loaderPrompt = v[0];
             return "";
         }},
        {"--loader-cmd",
         [&](std::string_view v) -> std::string {
             if (v.empty() || hasLineEnd(v)) {
                 return "expects a non-empty command without CR/LF";
             }
             unit.loaderCommand = v;
             return "";
         }},
        {"--reply",
         [&](std::string_view v) -> std::string {
             const std::size_t eq = v.find('=');
             if (eq == std::string_view::npos || eq == 0 || hasLineEnd(v.substr(0, eq))) {
                 return "expects TEXT=ANSWER with a non-empty TEXT";
             }
             Reply reply{std::string(v.substr(0, eq)), decodeAnswer(v.substr(eq + 1))};
             for (Reply& existing : unit.replies) {
                 if (existing.text == reply.text) {
                     existing = std::move(reply); // the last one given wins
                     return "";
                 }
             }
             unit.replies.push_back(std::move(reply));
             return "";
         }},
        {"--word",
         [&](std::string_view v) -> std::string {
             if (v.empty() || v.find_first_of(" \r\n") != std::string_view::npos) {
                 return "expects a non-empty word without blanks";
             }
             unit.word = v;
             return "";
         }},
        {"--out",
         [&](std::string_view v) -> std::string {
             if (v.empty()) {
                 return "expects a directory";
             }
             options.outDir = v;
             return "";
         }},
        {"--link",
         [&](std::string_view v) -> std::string {
             if (v.empty()) {
                 return "expects a path";
             }
             options.linkPath = v;
             return "";
         }},
        {"--baud",
         [&](std::string_view v) -> std::string {
             const auto baud = parseNumber(v, 1, 100'000'000);
             if (!baud) {
                 return "expects a baud rate from 1 to 100000000";
             }
             options.baud = static_cast<std::uint32_t>(*baud);
             return "";
         }},
        {"--program-ms",
         [&](std::string_view v) -> std::string {
             const auto ms = parseNumber(v, 0, 3'600'000);
             if (!ms) {
                 return "expects milliseconds from 0 to 3600000";
             }
             options.programMs = static_cast<std::uint32_t>(*ms);
             return "";
         }},
        {"--stall-after", count(unit.stallAfter)},
        {"--hangup-after", count(unit.hangupAfter)},
        {"--hangup-after-commands",
         [&](std::string_view v) -> std::string {
             unit.hangupAfterCommands = parseNumber(v, 1, kUnlimited);
             return unit.hangupAfterCommands ? "" : "expects a positive decimal number";
         }},
        {"--hangup-on",
         [&](std::string_view v) -> std::string {
             if (v.empty() || hasLineEnd(v)) {
                 return "expects a non-empty command without CR/LF";
             }
             unit.hangupOn.emplace_back(v);
             return "";
         }},
        {"--reset-after", count(unit.resetAfter)},
        {"--banner",
         [&](std::string_view v) -> std::string {
             if (hasLineEnd(v)) {
                 return "expects a text without CR/LF";
             }
             unit.banner = v;
             return "";
         }},
        {"--reboot-on",
         [&](std::string_view v) -> std::string {
             if (v.empty() || hasLineEnd(v)) {
                 return "expects a non-empty command without CR/LF";
             }
             unit.rebootOn.emplace_back(v);
             return "";
         }},
        {"--boot-ms", milliseconds(unit.bootMs)},
        {"--boot-rom",
         [&](std::string_view v) -> std::string {
             if (hasLineEnd(v)) {
                 return "expects a text without CR/LF";
             }
             unit.bootRom = v;
             return "";
         }},
        {"--boot-rom-ms", milliseconds(unit.bootRomMs)},
        {"--flood",
         [&](std::string_view v) -> std::string {
             const auto bytes = parseNumber(v, 0, kUnlimited);
             if (!bytes) {
                 return "expects a non-negative decimal number";
             }
             unit.floodBytes = *bytes;
             return "";
         }},
        {"--appear-after", milliseconds(options.appearAfterMs)},
        {"--come-back-after", milliseconds(options.comeBackAfterMs)},
        {"--leave-after-upload",
         [&](std::string_view v) -> std::string {
             std::uint32_t ms = 0;
             const std::string error = milliseconds(ms)(v);
             options.leaveAfterUploadMs = ms;
             return error;
         }},
        {"--units",
         [&](std::string_view v) -> std::string {
             const auto n = parseNumber(v, 0, kUnlimited);
             options.units = n.value_or(0);
             return n ? "" : "expects a non-negative decimal number (0: no end)";
         }},
        {"--faulty-every",
         [&](std::string_view v) -> std::string {
             const auto n = parseNumber(v, 1, kUnlimited);
             options.faultyEvery = n.value_or(0);
             return n ? "" : "expects a positive decimal number";
         }},
        {"--serial",
         [&](std::string_view v) -> std::string {
             const std::size_t eq = v.find('=');
             const std::string_view first = eq == v.npos ? v : v.substr(eq + 1);
             if (eq == v.npos || eq == 0 || hasLineEnd(v) || first.empty() || first.back() < '0' ||
                 first.back() > '9') {
                 return "expects TEXT=FIRST with FIRST ending in a decimal number";
             }
             options.serialQuery = v.substr(0, eq);
             options.firstSerial = first;
             return "";
         }},
        {"--upload-status",
         [&](std::string_view v) -> std::string {
             if (v.empty() || hasLineEnd(v)) {
                 return "expects a non-empty command without CR/LF";
             }
             unit.statusQuery = v;
             return "";
         }},
    };
    const std::map<std::string, bool*, std::less<>> flags = {
        {"--silent", &unit.silent},
        {"--no-loader", &unit.noLoader},
        {"--no-prompt-after-upload", &unit.noPromptAfterUpload},
        {"--hangup-before-prompt", &unit.hangupBeforePrompt},
        {"--bad-checksum", &unit.rejectChecksum},
        {"--fixed-line", &options.fixedLine},
        {"--help", &options.help},
        {"-h", &options.help},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> inlineValue;
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        static constexpr std::string_view kFixtureOptions[] = {
            "--appear-after",    "--leave-after-upload", "--units",
            "--come-back-after", "--fixed-line",         "--serial",
            "--faulty-every"};
        if (std::find(std::begin(kFixtureOptions), std::end(kFixtureOptions), arg) !=
            std::end(kFixtureOptions)) {
            options.fixturePlay = true;
        }
        if (const auto flag = flags.find(arg); flag != flags.end()) {
            if (inlineValue) {
                return {std::nullopt, "option " + std::string(arg) + " takes no value"};
            }
            *flag->second = true;
            continue;
        }
        const auto handler = valued.find(arg);
        if (handler == valued.end()) {
            return {std::nullopt, "unknown option '" + args[i] + "'"};
        }
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return {std::nullopt, "option " + std::string(arg) + " needs a value"};
        }
        if (const std::string error = handler->second(value); !error.empty()) {
            return {std::nullopt, "bad value '" + std::string(value) + "' for " + std::string(arg) +
                                      ": " + error};
        }
    }
    return {options, ""};
}

UnitConfig unitConfigFor(const SimOptions& options, std::uint64_t number) {
    UnitConfig config = options.unit;
    if (options.faultyEvery > 0 && number % options.faultyEvery != 0) {
        const UnitConfig sound;
        config.silent = sound.silent;
        config.noLoader = sound.noLoader;
        config.stallAfter = sound.stallAfter;
        config.hangupAfter = sound.hangupAfter;
        config.noPromptAfterUpload = sound.noPromptAfterUpload;
        config.floodBytes = sound.floodBytes;
        config.hangupAfterCommands = sound.hangupAfterCommands;
        config.hangupBeforePrompt = sound.hangupBeforePrompt;
        config.hangupOn = sound.hangupOn;
        config.resetAfter = sound.resetAfter;
        config.rejectChecksum = sound.rejectChecksum;
    }
    if (!options.serialQuery.empty()) {
        std::erase_if(config.replies,
                      [&](const Reply& reply) { return reply.text == options.serialQuery; });
        config.replies.push_back(Reply{options.serialQuery, serialFor(options, number)});
    }
    return config;
}

std::string serialFor(const SimOptions& options, std::uint64_t number) {
    const std::string& first = options.firstSerial;
    if (options.serialQuery.empty()) {
        return {};
    }
    std::size_t digits = first.size();
    while (digits > 0 && first[digits - 1] >= '0' && first[digits - 1] <= '9') {
        --digits;
    }
    // Long runs of digits are counted on in their last 18 places.
    digits = std::max(digits, first.size() - std::min<std::size_t>(first.size() - digits, 18));
    const std::string start = first.substr(digits);
    std::string value = std::to_string(std::stoull(start) + (number - 1));
    if (value.size() < start.size()) {
        value.insert(0, start.size() - value.size(), '0');
    }
    return first.substr(0, digits) + value;
}

} // namespace flash::sim
