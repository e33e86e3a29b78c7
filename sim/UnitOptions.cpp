/*
 * Turns the command line into SimOptions and derives from them the configuration of each numbered
 * unit. parseOptions() splits names from values and leaves checking and storing to the matching
 * OptionRule, stopping at the first error. unitConfigFor() then copies the common unit settings,
 * takes the faults out for sound units and adds the serial number made by serialFor().
 */
#include "sim/UnitOptions.h"

#include "sim/OptionRule.h"

#include <algorithm>

namespace flash::sim {

std::string decodeAnswer(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A caret before any other character, or at the very end, stays as it is: "A^MB^" becomes
        // A, CR, B and a caret.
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
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        // Only the first "=" separates, so a value may contain more of them: "--serial=ID=SN0009"
        // gives the value "ID=SN0009".
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const OptionRule* option = OptionRule::find(name);
        if (!option) {
            return {std::nullopt, "unknown option '" + args[i] + "'"};
        }
        options.fixturePlay = options.fixturePlay || option->fixture;
        if (option->kind == OptionRule::Kind::Switch) {
            if (inlineValue) {
                return {std::nullopt, "option " + std::string(name) + " takes no value"};
            }
            option->store(options, {});
            continue;
        }
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with "--".
            value = args[++i];
        } else {
            return {std::nullopt, "option " + std::string(name) + " needs a value"};
        }
        if (const std::string error = option->store(options, value); !error.empty()) {
            return {std::nullopt, "bad value '" + std::string(value) + "' for " +
                                      std::string(name) + ": " + error};
        }
    }
    return {options, ""};
}

UnitConfig unitConfigFor(const SimOptions& options, std::uint64_t number) {
    UnitConfig config = options.unit;
    // With faultyEvery 3, units 3, 6 and 9 keep the faults and the others lose them.
    if (options.faultyEvery > 0 && number % options.faultyEvery != 0) {
        // A default UnitConfig supplies the fault-free values. A new fault field has to be copied
        // here too, or it would hit sound units as well.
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
        // A configured reply with the same text would come first in the list and hide the serial
        // number.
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
    // For "SN0009" and unit 2 the scan stops at 2, "0009" counts on to 10, and padding gives
    // "SN0010". A number that outgrows its width gets longer: "999" is followed by "1000". FIRST
    // must end in a digit, because std::stoull throws on an empty string.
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
