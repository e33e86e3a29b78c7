#include "sim/SimRunner.h"

#include "sim/ImageStore.h"
#include "sim/LinePacer.h"
#include "sim/UnitCore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace flash::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound of bytes written per loop turn, so reading keeps going during a long flood.
constexpr std::size_t kWriteBudget = 16384;

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void reportUploads(UnitCore& unit, const SimOptions& options) {
    for (const UploadResult& upload : unit.takeUploads()) {
        std::string path = "-";
        if (!options.outDir.empty()) {
            std::string error;
            path = storeImage(options.outDir, upload.number, upload.data, error);
            if (path.empty()) {
                std::fprintf(stderr, "flash-unit-sim: %s\n", error.c_str());
                path = "-";
            }
        }
        printLine(formatUploadLine(upload, path));
    }
}

// Writes what the master takes without blocking. Returns false on a hard write error.
bool writeSome(int fd, OutputQueue& output) {
    std::size_t budget = kWriteBudget;
    while (budget > 0 && !output.empty()) {
        const std::string_view chunk = output.peek(std::min<std::size_t>(budget, 4096));
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n > 0) {
            output.consume(static_cast<std::size_t>(n));
            budget -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}

// Lets the pending output go out before the line is dropped, for at most two seconds. A hang-up
// discards what the other side has not read yet, so it gets a moment to read it, as the bytes of
// a real line would have reached it before the line went dead.
void drainOutput(int fd, OutputQueue& output) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    bool wrote = false;
    while (!output.empty() && Clock::now() < end) {
        if (!writeSome(fd, output)) {
            return;
        }
        wrote = true;
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 20);
    }
    if (wrote) {
        ::usleep(200000);
    }
}

timespec toTimespec(Clock::duration d) {
    d = std::max(d, Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

} // namespace

int runSimulation(const SimOptions& options, PtyPort& port, const volatile std::sig_atomic_t& stop,
                  const sigset_t& pollMask) {
    const int fd = port.masterFd();
    UnitCore unit(options.unit);
    LinePacer pacer(options.baud, Clock::now());
    std::string received; // read from the master, not yet taken by the unit
    std::optional<Clock::time_point> programmingEnds;
    std::array<char, 4096> buffer{};

    while (!stop) {
        while (!received.empty() && unit.acceptsInput()) {
            const std::size_t used = unit.feed(received);
            received.erase(0, used);
            if (used == 0) {
                break;
            }
        }
        reportUploads(unit, options);
        for (const std::string& event : unit.takeEvents()) {
            printLine(event);
        }

        if (unit.state() == UnitCore::State::HungUp) {
            drainOutput(fd, unit.output());
            port.close();
            return 0;
        }

        // Programming after an upload and a reset both last --program-ms.
        const Clock::time_point now = Clock::now();
        const bool busy = unit.state() == UnitCore::State::Programming ||
                          unit.state() == UnitCore::State::Resetting;
        if (busy) {
            if (!programmingEnds) {
                programmingEnds = now + std::chrono::milliseconds(options.programMs);
            }
            if (now >= *programmingEnds) {
                programmingEnds.reset();
                if (unit.state() == UnitCore::State::Programming) {
                    unit.finishProgramming();
                } else {
                    unit.finishReset();
                }
                continue; // bytes that came in meanwhile are line input now
            }
        }

        // Reading stops while the unit holds unprocessed input (programming, stalled): the
        // bytes wait in the kernel, just as on a line nobody is listening to.
        const bool wantRead = received.empty() && unit.acceptsInput();
        const std::size_t allowance = wantRead ? pacer.allowance(now) : 0;
        pollfd pfd{fd, 0, 0};
        if (allowance > 0) {
            pfd.events |= POLLIN;
        }
        if (!unit.output().empty()) {
            pfd.events |= POLLOUT;
        }
        std::optional<Clock::duration> timeout;
        if (programmingEnds) {
            timeout = *programmingEnds - now;
        }
        if (wantRead && allowance == 0) {
            const Clock::duration wait = pacer.waitTime(now);
            timeout = timeout ? std::min(*timeout, wait) : wait;
        }
        timespec ts{};
        if (timeout) {
            ts = toTimespec(*timeout);
        }

        const int ready = ::ppoll(&pfd, 1, timeout ? &ts : nullptr, &pollMask);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "flash-unit-sim: poll: %s\n", std::strerror(errno));
            return 1;
        }

        bool progress = false;
        if (pfd.revents & POLLIN) {
            const std::size_t want = std::min(allowance, buffer.size());
            const ssize_t n = ::read(fd, buffer.data(), want);
            if (n > 0) {
                received.append(buffer.data(), static_cast<std::size_t>(n));
                pacer.consumed(static_cast<std::size_t>(n));
                progress = true;
            }
        }
        if (pfd.revents & POLLOUT) {
            if (!writeSome(fd, unit.output())) {
                std::fprintf(stderr, "flash-unit-sim: write: %s\n", std::strerror(errno));
                return 1;
            }
            progress = true;
        }
        if (!progress && (pfd.revents & (POLLHUP | POLLERR))) {
            // Not expected while our own slave descriptor is open; avoid spinning anyway.
            ::usleep(20000);
        }
    }
    return 0;
}

} // namespace flash::sim
