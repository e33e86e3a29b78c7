#pragma once
// Command line options of flash-unit-sim.

#include "sim/UnitCore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flash::sim {

// Where a network server of the unit listens: --listen-rfc2217 / --listen-tcp [HOST:]PORT.
struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: a free port, told on standard output
};

// The unit on the network, as behind a serial device server, and its control lines.
struct NetOptions {
    std::optional<ListenAddress> rfc2217;      // --listen-rfc2217
    std::optional<ListenAddress> tcp;          // --listen-tcp
    bool dtrResets = false;                    // --dtr-resets
    bool breakEntersLoader = false;            // --break-enters-loader
    std::string lineLogPath;                   // --line-log; empty: no log
    std::vector<std::uint32_t> refusedBauds;   // --refuse-baud
    std::optional<std::uint64_t> suspendAfter; // --suspend-after BYTES:MS
    std::uint32_t suspendMs = 0;
};

struct SimOptions {
    UnitConfig unit;
    NetOptions net;
    std::string linkPath;           // --link; empty: no link
    std::string outDir;             // --out; empty: images are not stored
    std::uint32_t baud = 0;         // --baud; 0: reception is not paced
    std::uint32_t programMs = 1000; // --program-ms
    bool help = false;

    // Units that come and go, as in a production fixture.
    std::uint32_t appearAfterMs = 0;                 // --appear-after
    std::optional<std::uint32_t> leaveAfterUploadMs; // --leave-after-upload
    std::uint64_t units = 1;                         // --units; 0: no end
    std::uint32_t comeBackAfterMs = 1000;            // --come-back-after
    bool fixedLine = false;                          // --fixed-line
    std::string serialQuery;                         // --serial TEXT=FIRST
    std::string firstSerial;
    std::uint64_t faultyEvery = 0; // --faulty-every; 0: the faults hit every unit
    bool fixturePlay = false;      // any of the above given: report arrivals and departures
};

// The unit numbered `number` (from 1): the faults only when it is one of the faulty ones, and
// its serial number as the answer to the serial query.
UnitConfig unitConfigFor(const SimOptions& options, std::uint64_t number);
// The serial number of unit `number`: FIRST with its trailing decimal number counted up by
// number - 1, keeping at least its width ("SN0009" -> "SN0010"). Empty when there is no query.
std::string serialFor(const SimOptions& options, std::uint64_t number);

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
