#pragma once
// The unit on the network, as behind a serial device server: an RFC 2217 server (Telnet with
// the COM port control option) and a raw TCP server, one client at a time. A second client is
// told why in one text line and its connection closed. The client's line settings and control
// lines are written to the line log; a DTR pulse or a BREAK may reach the unit.

#include "sim/ComPortServer.h"
#include "sim/LineLog.h"
#include "sim/UnitOptions.h"
#include "sim/UnitOutput.h"

#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace flash::sim {

class NetServer {
public:
    using Clock = std::chrono::steady_clock;

    // What the client's control lines do to the unit.
    enum class Reaction {
        Reset,       // DTR went off and on again (--dtr-resets)
        EnterLoader, // BREAK went on (--break-enters-loader)
    };

    // The line a second client gets before its connection is closed.
    static constexpr std::string_view kBusyText = "busy: the unit serves another client\r\n";

    // `baud`: the line rate told to a client until one sets another (0: 115200).
    NetServer(const NetOptions& options, std::uint32_t baud);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Opens the line log and the listening sockets. False with `error` set.
    bool start(std::string& error);
    // One line per server: "listening rfc2217 127.0.0.1:40123", "listening tcp ...".
    std::vector<std::string> listenLines() const;

    bool hasClient() const { return client_ != nullptr; }
    // The line rate a client set; 0 while none has.
    std::uint32_t lineRate() const { return rate_; }

    // Adds the descriptors to wait on to `fds`.
    void addPollFds(std::vector<pollfd>& fds, Clock::time_point now) const;
    // Accepts, reads and writes what the wait found ready on the descriptors added from
    // `fds[first]` on, in the same order, and does what is due at `now`.
    void handle(const std::vector<pollfd>& fds, std::size_t first, Clock::time_point now);
    // The next time something is due without a descriptor getting ready.
    std::optional<Clock::time_point> nextDue() const;

    // The client's data bytes not taken yet.
    std::size_t pendingData() const;
    // Takes up to `max` of them into `dst`; returns how many.
    std::size_t takeData(char* dst, std::size_t max);
    // Moves the unit's output to the client (some at a time) and writes what the socket takes.
    void send(OutputQueue& output);
    // Bytes for the client not written yet.
    std::size_t unsent() const;
    std::vector<Reaction> takeReactions();

    // Lets the unit's last output go out (two seconds at most), then closes the connection.
    void drainAndDrop(OutputQueue& output);
    void dropClient(const char* why);

private:
    enum class Kind { Rfc2217, Tcp };
    struct Listener {
        int fd = -1;
        Kind kind = Kind::Tcp;
        std::string shown; // HOST:PORT as listened on
    };
    struct Client;
    struct Leaving {
        int fd;
        Clock::time_point until;
    };

    bool listenOn(const ListenAddress& address, Kind kind, std::string& error);
    void accept(const Listener& listener, Clock::time_point now);
    void readClient();
    void writeClient();
    void takeChanges();
    void checkSuspend(Clock::time_point now);
    void readLeaving(Leaving& leaving, Clock::time_point now);

    const NetOptions& options_;
    std::uint32_t baud_;
    std::uint32_t rate_ = 0;
    LineLog log_;
    std::vector<Listener> listeners_;
    std::unique_ptr<Client> client_;
    std::vector<Leaving> leaving_;
    std::vector<Reaction> reactions_;
};

} // namespace flash::sim
