#include "sim/UnitOptions.h"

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
        {"--flood",
         [&](std::string_view v) -> std::string {
             const auto bytes = parseNumber(v, 0, kUnlimited);
             if (!bytes) {
                 return "expects a non-negative decimal number";
             }
             unit.floodBytes = *bytes;
             return "";
         }},
    };
    const std::map<std::string, bool*, std::less<>> flags = {
        {"--silent", &unit.silent},
        {"--no-loader", &unit.noLoader},
        {"--no-prompt-after-upload", &unit.noPromptAfterUpload},
        {"--hangup-before-prompt", &unit.hangupBeforePrompt},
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

std::string usageText() {
    return R"(Usage: flash-unit-sim [options]

Plays the embedded unit on a pseudo-terminal. The first line on standard output is the
slave device to open; then one line when an upload header arrives ("receiving upload N
size=BYTES"), one per finished upload ("upload N ...") and one per fault that hits ("hangup
...", "reset after N bytes"). Stops on SIGINT/SIGTERM.

Unit:
  --prompt C               monitor prompt (default '#')
  --loader-prompt C        loader-mode prompt (default '>')
  --loader-cmd TEXT        command that enters loader mode (default LOADR)
  --reply TEXT=ANSWER      answer the command line TEXT with ANSWER ('^M' = CR, '^J' = LF);
                           may be repeated
  --word WORD              first word of an upload header in loader mode (default LF)
  --out DIR                store uploaded images as DIR/image-NNN.bin
  --program-ms N           programming time before the prompt after an upload, and the
                           time a reset takes (default 1000)
  --baud N                 read no faster than N/10 bytes per second (default: unpaced)

Faults:
  --silent                 read and discard everything, never answer
  --no-loader              the loader command is an unknown command
  --stall-after BYTES      stop reading for good after BYTES data bytes of an upload
  --hangup-after BYTES     after BYTES data bytes of an upload close the line and exit
  --hangup-after-commands N
                           after answering N non-empty command lines close the line and exit
  --hangup-on TEXT         answer the command line TEXT by closing the line and exiting; may
                           be repeated
  --hangup-before-prompt   after the last data byte of an upload close the line and exit,
                           before the prompt
  --reset-after BYTES      after BYTES data bytes of an upload (after its last one if the image
                           is not larger) reset to the monitor: discard input for --program-ms,
                           then print the banner and the monitor prompt, outside loader mode
  --banner TEXT            the text printed after a reset (default "ready -> type HELP")
  --no-prompt-after-upload go silent for good after the first upload's data
  --flood BYTES            send BYTES of filler text before every --reply answer

Other:
  --link PATH              symlink PATH to the slave device while running
  --help                   show this text
)";
}

} // namespace flash::sim
