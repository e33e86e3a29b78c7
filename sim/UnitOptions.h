#pragma once
// Command line options of flash-unit-sim.

#include "sim/UnitCore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flash::sim {

struct SimOptions {
    UnitConfig unit;
    std::string linkPath;           // --link; empty: no link
    std::string outDir;             // --out; empty: images are not stored
    std::uint32_t baud = 0;         // --baud; 0: reception is not paced
    std::uint32_t programMs = 1000; // --program-ms
    bool help = false;
};

struct ParseResult {
    std::optional<SimOptions> options; // empty on error
    std::string error;
};

// Parses the arguments after the program name. Accepts "--name value" and "--name=value".
ParseResult parseOptions(const std::vector<std::string>& args);

std::string usageText();

// Turns "^M" into CR and "^J" into LF; everything else is kept.
std::string decodeAnswer(std::string_view text);

} // namespace flash::sim
