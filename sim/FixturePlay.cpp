/*
 * Plays a series of units one after another over one pseudo-terminal object and one network
 * server. runFixture waits out the delay before each unit, opens the port if it is closed, hands
 * control to runUnit and acts on how the unit ended. The network server is started before the port
 * is opened, because openPort prints its listening lines. Port, server and upload count live
 * outside the loop, so they carry over from unit to unit.
 */
#include "sim/FixturePlay.h"

#include "sim/NetServer.h"
#include "sim/PtyPort.h"
#include "sim/SimRunner.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace flash::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Waits while no unit is there, until `until` (none: until stopped). On an open line whatever
// arrives is read and dropped unanswered. Returns false when stopped.
bool waitAway(PtyPort& port, std::optional<Clock::time_point> until,
              const volatile std::sig_atomic_t& stop, const sigset_t& pollMask) {
    std::array<char, 4096> buffer{};
    while (!stop) {
        const Clock::time_point now = Clock::now();
        if (until && now >= *until) {
            return true;
        }
        pollfd pfd{port.masterFd(), static_cast<short>(port.isOpen() ? POLLIN : 0), 0};
        timespec ts{};
        if (until) {
            // Splits the time left into whole seconds and a remainder: 1500 ms becomes tv_sec 1
            // and tv_nsec 500000000.
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now);
            ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        }
        // The signal mask is swapped for just the length of the wait, so a stop signal blocked
        // outside that comes after the loop tested `stop` still interrupts this call. With the
        // port closed no descriptor is passed and this is a plain sleep.
        const int ready = ::ppoll(&pfd, port.isOpen() ? 1 : 0, until ? &ts : nullptr, &pollMask);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            while (::read(port.masterFd(), buffer.data(), buffer.size()) > 0) {
            }
        }
    }
    return false;
}

bool openPort(const SimOptions& options, PtyPort& port, const NetServer& net, bool& deviceShown) {
    std::string error;
    if (!port.open(error)) {
        std::fprintf(stderr, "flash-unit-sim: %s\n", error.c_str());
        return false;
    }
    if (!options.linkPath.empty() && !port.createLink(options.linkPath, error)) {
        std::fprintf(stderr, "flash-unit-sim: --link: %s\n", error.c_str());
        return false;
    }
    // The flag belongs to the caller and is set once, so a port reopened for a later unit prints
    // nothing here.
    if (!deviceShown) {
        printLine(port.slavePath());
        for (const std::string& line : net.listenLines()) {
            printLine(line);
        }
        deviceShown = true;
    }
    return true;
}

} // namespace

int runFixture(const SimOptions& options, const volatile std::sig_atomic_t& stop,
               const sigset_t& pollMask) {
    PtyPort port;
    NetServer net(options.net, options.baud);
    std::string error;
    if (!net.start(error)) {
        std::fprintf(stderr, "flash-unit-sim: %s\n", error.c_str());
        return 1;
    }
    bool deviceShown = false;
    // A fixed line exists before the first unit's delay starts; what is sent during that wait is
    // dropped by waitAway.
    if (options.fixedLine && !openPort(options, port, net, deviceShown)) {
        return 1;
    }
    unsigned uploads = 0;
    for (std::uint64_t number = 1; options.units == 0 || number <= options.units; ++number) {
        const std::uint32_t delay = number == 1 ? options.appearAfterMs : options.comeBackAfterMs;
        if (delay > 0 &&
            !waitAway(port, Clock::now() + std::chrono::milliseconds(delay), stop, pollMask)) {
            return 0;
        }
        if (!port.isOpen() && !openPort(options, port, net, deviceShown)) {
            return 1;
        }
        if (options.fixturePlay) {
            const std::string serial = serialFor(options, number);
            printLine("unit " + std::to_string(number) + " arrived device=" + port.slavePath() +
                      " serial=" + (serial.empty() ? "-" : serial));
        }
        UnitConfig config = unitConfigFor(options, number);
        config.uploadsBefore = uploads;
        const UnitEnd end = runUnit(options, config, port, net, uploads, stop, pollMask);
        if (end == UnitEnd::Stopped) {
            return 0;
        }
        if (end == UnitEnd::Failed) {
            return 1;
        }
        // Closing here makes the next round find the port shut and open it again. A fixed line
        // skips this and keeps its device and its network client.
        if (!options.fixedLine) {
            port.close();
            net.dropClient("dropped"); // the line is gone with the unit
        }
        if (options.fixturePlay) {
            printLine("unit " + std::to_string(number) + " left");
        }
    }
    // A fixed line stays until the program is stopped.
    if (options.fixedLine) {
        waitAway(port, std::nullopt, stop, pollMask);
    }
    return 0;
}

} // namespace flash::sim
