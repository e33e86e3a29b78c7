#include "sim/SimRunner.h"

#include "sim/ImageStore.h"
#include "sim/LinePacer.h"
#include "sim/NetServer.h"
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
#include <vector>

namespace flash::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound of bytes written per loop turn, so reading keeps going during a long flood.
constexpr std::size_t kWriteBudget = 16384;
// Time the pseudo-terminal takes at most to hand written bytes to the other side.
constexpr std::chrono::milliseconds kSettle{50};
// A wait for input longer than this means the line was idle.
constexpr std::chrono::milliseconds kIdleWait{2};

void reportUpload(const UploadResult& upload, const SimOptions& options) {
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

// Prints finished uploads and the unit's events in the order they happened.
void report(UnitCore& unit, const SimOptions& options) {
    const std::vector<UploadResult> uploads = unit.takeUploads();
    const std::vector<std::string> events = unit.takeEvents();
    std::size_t next = 0;
    for (std::size_t i = 0; i <= events.size(); ++i) {
        for (; next < uploads.size() && uploads[next].eventsBefore <= i; ++next) {
            reportUpload(uploads[next], options);
        }
        if (i < events.size()) {
            printLine(events[i]);
        }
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

// The unit is programming, resetting or rebooting: it takes no commands for a while.
bool isBusy(const UnitCore& unit) {
    const UnitCore::State state = unit.state();
    return state == UnitCore::State::Programming || state == UnitCore::State::Resetting ||
           state == UnitCore::State::Booting;
}

// How long the unit's current busy stage lasts.
std::chrono::milliseconds busyTime(const UnitCore& unit, const SimOptions& options) {
    const std::uint32_t ms =
        unit.state() == UnitCore::State::Booting ? unit.bootStageMs() : options.programMs;
    return std::chrono::milliseconds(ms);
}

void endBusyStage(UnitCore& unit) {
    switch (unit.state()) {
    case UnitCore::State::Programming:
        unit.finishProgramming();
        break;
    case UnitCore::State::Resetting:
        unit.finishReset();
        break;
    case UnitCore::State::Booting:
        unit.finishBootStage();
        break;
    default:
        break;
    }
}

timespec toTimespec(Clock::duration d) {
    d = std::max(d, Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

// One unit on the line: moves bytes between the pseudo-terminal and the unit's state machine,
// paced to the line rate, and keeps the times the unit waits for.
class UnitPlay {
public:
    UnitPlay(const SimOptions& options, const UnitConfig& config, PtyPort& port, NetServer& net,
             const sigset_t& pollMask)
        : options_(options), config_(config), port_(port), net_(net), pollMask_(pollMask),
          fd_(port.masterFd()), unit_(config), pacer_(lineRate(), Clock::now()),
          lastWrite_(Clock::now()) {}

    UnitEnd run(unsigned& uploads, const volatile std::sig_atomic_t& stop);

private:
    void feedReceived();
    // The rate a network client set, else --baud.
    std::uint32_t lineRate() const { return net_.lineRate() ? net_.lineRate() : options_.baud; }
    // Follows what the network client did to the line: its rate, a reset, the loader.
    void followLine(Clock::time_point now);
    // Whether the busy stage the unit is in has lasted its time (it is timed from its first look).
    bool busyStageOver(Clock::time_point now);
    // Whether the unit leaves now (--leave-after-upload).
    bool leavesNow(Clock::time_point now, bool busy);
    // Waits for the line or the next time due, then reads and writes what it can. False on an
    // I/O error, which is reported.
    bool exchange(Clock::time_point now);
    // The longest wait before something is due; none: until the line is ready.
    std::optional<Clock::duration> waitLimit(Clock::time_point now, Clock::duration pace) const;
    // Reads what the pacer lets in; whether anything came. `waitStart`: when the wait began.
    bool readInput(Clock::time_point waitStart, bool fromNet);

    const SimOptions& options_;
    const UnitConfig& config_;
    PtyPort& port_;
    NetServer& net_;
    const sigset_t& pollMask_;
    const int fd_;
    UnitCore unit_;
    LinePacer pacer_;
    std::string received_; // read from the master, not yet taken by the unit
    std::optional<Clock::time_point> busyEnds_;
    // --leave-after-upload: when the unit goes, and the latest it waits for its answer to be read.
    std::optional<Clock::time_point> leaveAt_;
    std::optional<Clock::time_point> leaveAtLatest_;
    // When the unit's output last went out: the pty hands it to the reader's side a moment
    // later, so what is unread there is only looked at after kSettle.
    Clock::time_point lastWrite_;
    std::array<char, 4096> buffer_{};
};

UnitEnd UnitPlay::run(unsigned& uploads, const volatile std::sig_atomic_t& stop) {
    while (!stop) {
        feedReceived();
        report(unit_, options_);
        uploads = config_.uploadsBefore + std::max(unit_.uploadCount(), unit_.uploadsStarted());

        if (unit_.state() == UnitCore::State::HungUp) {
            if (net_.hasClient()) {
                net_.drainAndDrop(unit_.output());
            } else {
                drainOutput(fd_, unit_.output());
            }
            return UnitEnd::HungUp;
        }
        const Clock::time_point now = Clock::now();
        followLine(now);
        const bool busy = isBusy(unit_);
        if (busy && busyStageOver(now)) {
            endBusyStage(unit_);
            continue; // bytes that came in meanwhile are line input now (or lost to a boot)
        }
        if (leavesNow(now, busy)) {
            return UnitEnd::Left;
        }
        if (!exchange(now)) {
            return UnitEnd::Failed;
        }
    }
    return UnitEnd::Stopped;
}

void UnitPlay::feedReceived() {
    while (!received_.empty() && unit_.acceptsInput()) {
        const std::size_t used = unit_.feed(received_);
        received_.erase(0, used);
        if (used == 0) {
            break;
        }
    }
}

// Programming after an upload and a reset both last --program-ms, a reboot its stages.
void UnitPlay::followLine(Clock::time_point now) {
    if (pacer_.baud() != lineRate()) {
        pacer_ = LinePacer(lineRate(), now);
    }
    for (const NetServer::Reaction reaction : net_.takeReactions()) {
        if (reaction == NetServer::Reaction::Reset) {
            unit_.resetByLine("DTR");
        } else {
            unit_.enterLoaderByLine("BREAK");
        }
        busyEnds_.reset(); // a reset starts its time anew
        received_.clear(); // what the unit had not taken yet is lost with it
    }
}

bool UnitPlay::busyStageOver(Clock::time_point now) {
    if (!busyEnds_) {
        busyEnds_ = now + busyTime(unit_, options_);
    }
    if (now < *busyEnds_) {
        return false;
    }
    busyEnds_.reset();
    return true;
}

// After an upload the unit leaves once its answer is out and read (for two seconds at most: a
// reader that does not read is not waited for).
bool UnitPlay::leavesNow(Clock::time_point now, bool busy) {
    if (options_.leaveAfterUploadMs && unit_.uploadCount() > 0 && !busy &&
        unit_.state() != UnitCore::State::Data && unit_.output().empty() && !leaveAt_) {
        leaveAt_ = now + std::chrono::milliseconds(*options_.leaveAfterUploadMs);
        leaveAtLatest_ = *leaveAt_ + std::chrono::seconds(2);
    }
    return leaveAt_ && now >= *leaveAt_ &&
           ((unit_.output().empty() && now >= lastWrite_ + kSettle && port_.unreadBySlave() == 0 &&
             net_.unsent() == 0) ||
            now >= *leaveAtLatest_);
}

bool UnitPlay::exchange(Clock::time_point now) {
    // Reading stops while the unit holds unprocessed input (programming, stalled): the bytes
    // wait in the kernel, just as on a line nobody is listening to. While a network client is
    // there, the unit talks to it and the pseudo-terminal waits.
    const bool fromNet = net_.hasClient();
    const bool wantRead = received_.empty() && unit_.acceptsInput();
    const Clock::duration pace = wantRead ? pacer_.waitTime(now) : Clock::duration::zero();
    const bool mayRead = wantRead && pace == Clock::duration::zero();
    if (fromNet && !unit_.output().empty()) {
        net_.send(unit_.output());
        lastWrite_ = Clock::now();
    }
    std::vector<pollfd> fds{pollfd{fd_, 0, 0}};
    if (!fromNet && mayRead) {
        fds[0].events |= POLLIN;
    }
    if (!fromNet && !unit_.output().empty()) {
        fds[0].events |= POLLOUT;
    }
    net_.addPollFds(fds, now);
    std::optional<Clock::duration> timeout = waitLimit(now, pace);
    const bool netDataWaits = fromNet && mayRead && net_.pendingData() > 0;
    if (netDataWaits || (fromNet && !unit_.output().empty() && net_.unsent() == 0)) {
        timeout = Clock::duration::zero();
    } else if (const auto due = net_.nextDue()) {
        timeout = std::min(timeout.value_or(*due - now), *due - now);
    }
    timespec ts{};
    if (timeout) {
        ts = toTimespec(*timeout);
    }
    if (::ppoll(fds.data(), fds.size(), timeout ? &ts : nullptr, &pollMask_) < 0) {
        if (errno == EINTR) {
            return true;
        }
        std::fprintf(stderr, "flash-unit-sim: poll: %s\n", std::strerror(errno));
        return false;
    }
    net_.handle(fds, 1, Clock::now());

    const short revents = fds[0].revents;
    bool progress = false;
    if (fromNet ? mayRead && net_.pendingData() > 0 : (revents & POLLIN) != 0) {
        progress = readInput(now, fromNet);
    }
    if (revents & POLLOUT) {
        if (!writeSome(fd_, unit_.output())) {
            std::fprintf(stderr, "flash-unit-sim: write: %s\n", std::strerror(errno));
            return false;
        }
        lastWrite_ = Clock::now();
        progress = true;
    }
    if (!progress && (revents & (POLLHUP | POLLERR))) {
        // Not expected while our own slave descriptor is open; avoid spinning anyway.
        ::usleep(20000);
    }
    return true;
}

std::optional<Clock::duration> UnitPlay::waitLimit(Clock::time_point now,
                                                   Clock::duration pace) const {
    std::optional<Clock::duration> timeout;
    const auto waitAtMost = [&](Clock::duration d) {
        timeout = timeout ? std::min(*timeout, d) : d;
    };
    if (busyEnds_) {
        waitAtMost(*busyEnds_ - now);
    }
    if (pace > Clock::duration::zero()) {
        waitAtMost(pace);
    }
    if (leaveAt_) {
        // Past the time, the answer is still being read: look again shortly.
        waitAtMost(now < *leaveAt_ ? *leaveAt_ - now
                                   : Clock::duration(std::chrono::milliseconds(5)));
    }
    return timeout;
}

bool UnitPlay::readInput(Clock::time_point waitStart, bool fromNet) {
    // The line's clock is read when the bytes are taken, not before the wait; a wait that ended
    // with the data's arrival was line time without data.
    const Clock::time_point readTime = Clock::now();
    if (readTime - waitStart > kIdleWait) {
        pacer_.idle(readTime);
    }
    const std::size_t want = std::min(pacer_.allowance(readTime), buffer_.size());
    const ssize_t n = want == 0 ? 0
                      : fromNet ? static_cast<ssize_t>(net_.takeData(buffer_.data(), want))
                                : ::read(fd_, buffer_.data(), want);
    if (n > 0) {
        received_.append(buffer_.data(), static_cast<std::size_t>(n));
        pacer_.consumed(static_cast<std::size_t>(n));
        return true;
    }
    if (want > 0) {
        pacer_.idle(readTime);
    }
    return false;
}

} // namespace

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

UnitEnd runUnit(const SimOptions& options, const UnitConfig& config, PtyPort& port, NetServer& net,
                unsigned& uploads, const volatile std::sig_atomic_t& stop,
                const sigset_t& pollMask) {
    UnitPlay play(options, config, port, net, pollMask);
    return play.run(uploads, stop);
}

} // namespace flash::sim
