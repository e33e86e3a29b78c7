/*
 * Serves one network client at a time and passes bytes between its socket and the unit. The caller
 * collects descriptors with addPollFds, waits no longer than nextDue, and gives the result to
 * handle. Incoming bytes go through the Telnet side, if there is one, into `pending`, where
 * takeData fetches them; output goes from send into `unsent` and out through writeClient. Line
 * changes are logged and may become reactions for the caller to take. Any write or read can end
 * the connection and reset client_, so it is tested again after such calls.
 */
#include "sim/NetServer.h"

#include "sim/SimRunner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flash::sim {

namespace {

// The client's data waiting for the unit: reading stops at this much (the unit is paced or busy).
constexpr std::size_t kMaxPending = 65536;
// The unit's output waiting for the socket: taken from the unit up to this much.
constexpr std::size_t kMaxUnsent = 65536;
// How long a turned-away client is given to read its line.
constexpr std::chrono::seconds kLeaveTime{2};

// "127.0.0.1:40123" or "[::1]:40123".
std::string shownAddress(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const bool v6 = address.ss_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

const char* kindName(bool rfc2217) {
    return rfc2217 ? "rfc2217" : "tcp";
}

} // namespace

// Holds the state of one connection, which starts afresh with each client. It does not close its
// descriptor itself: dropClient and the server's destructor do that.
struct NetServer::Client {
    int fd = -1;
    Kind kind = Kind::Tcp;
    std::string peer;
    std::unique_ptr<ComPortServer> comPort; // RFC 2217 only
    std::string pending;                    // data for the unit
    std::string unsent;                     // bytes for the socket
    std::uint64_t received = 0;             // data bytes from the client so far
    // Set only while the client is told to stop; nextDue reports it so that the wait ends in time.
    std::optional<Clock::time_point> resumeAt;
    bool suspended = false; // told to stop once already
    bool dtrWasOff = false;

    std::string tag() const {
        return std::string(kindName(kind == Kind::Rfc2217)) + " client " + peer;
    }
};

// The options are kept by reference and must outlive the server.
NetServer::NetServer(const NetOptions& options, std::uint32_t baud)
    : options_(options), baud_(baud == 0 ? 115200 : baud) {}

NetServer::~NetServer() {
    if (client_) {
        ::close(client_->fd);
    }
    for (const Leaving& leaving : leaving_) {
        ::close(leaving.fd);
    }
    for (const Listener& listener : listeners_) {
        ::close(listener.fd);
    }
}

bool NetServer::start(std::string& error) {
    if (!options_.lineLogPath.empty() && !log_.open(options_.lineLogPath, error)) {
        error = "--line-log: " + error;
        return false;
    }
    if (options_.rfc2217 && !listenOn(*options_.rfc2217, Kind::Rfc2217, error)) {
        error = "--listen-rfc2217: " + error;
        return false;
    }
    if (options_.tcp && !listenOn(*options_.tcp, Kind::Tcp, error)) {
        error = "--listen-tcp: " + error;
        return false;
    }
    return true;
}

bool NetServer::listenOn(const ListenAddress& address, Kind kind, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int status = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found)) {
        error = address.host + ": " + ::gai_strerror(status);
        return false;
    }
    int fd = -1;
    // Tries the resolved addresses in turn and keeps the first one that can be bound and listened
    // on, so a host name with several addresses yields one listener.
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd >= 0 && (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, 4) != 0)) {
            error = address.host + ":" + port + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return false;
    }
    // The address is read back from the socket because port 0 lets the system choose one; the line
    // shown then has the real port.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    listeners_.push_back(Listener{fd, kind, shownAddress(bound, length)});
    return true;
}

std::vector<std::string> NetServer::listenLines() const {
    std::vector<std::string> lines;
    for (const Listener& listener : listeners_) {
        lines.push_back(std::string("listening ") + kindName(listener.kind == Kind::Rfc2217) + ' ' +
                        listener.shown);
    }
    return lines;
}

void NetServer::addPollFds(std::vector<pollfd>& fds, Clock::time_point) const {
    for (const Listener& listener : listeners_) {
        fds.push_back(pollfd{listener.fd, POLLIN, 0});
    }
    if (client_) {
        // With enough data waiting the socket is no longer polled for input, and TCP holds the
        // sender back. The limit is tested before a read, so one read of up to 16384 bytes can
        // still go past it.
        short events = client_->pending.size() < kMaxPending ? POLLIN : 0;
        if (!client_->unsent.empty()) {
            events |= POLLOUT;
        }
        fds.push_back(pollfd{client_->fd, events, 0});
    }
    for (const Leaving& leaving : leaving_) {
        fds.push_back(pollfd{leaving.fd, POLLIN, 0});
    }
}

// Walks the entries in the order addPollFds added them: listeners, then the client. The index must
// advance for each listener, ready or not, or the client's entry would be missed.
void NetServer::handle(const std::vector<pollfd>& fds, std::size_t first, Clock::time_point now) {
    std::size_t at = first;
    for (const Listener& listener : listeners_) {
        if (at < fds.size() && (fds[at++].revents & POLLIN)) {
            accept(listener, now);
        }
    }
    // Where the wait looked at a client, it is the one still there unless a new one came.
    if (client_ && at < fds.size() && fds[at].fd == client_->fd) {
        const short revents = fds[at++].revents;
        if (revents & POLLOUT) {
            writeClient();
        }
        // Writing may have dropped the client, hence the second test. A hang-up or error is also
        // left to readClient, where the read's result ends the connection.
        if (client_ && (revents & (POLLIN | POLLHUP | POLLERR))) {
            readClient();
        }
    }
    // These are read without looking at their poll results, since their deadline has to be checked
    // even when nothing arrived. readLeaving marks a finished one with descriptor -1 for the
    // removal below.
    for (Leaving& leaving : leaving_) {
        readLeaving(leaving, now);
    }
    std::erase_if(leaving_, [](const Leaving& leaving) { return leaving.fd < 0; });
    checkSuspend(now);
}

std::optional<NetServer::Clock::time_point> NetServer::nextDue() const {
    std::optional<Clock::time_point> due;
    // Keeps the earliest of the times given to it.
    const auto atMost = [&due](Clock::time_point t) { due = due ? std::min(*due, t) : t; };
    if (client_ && client_->resumeAt) {
        atMost(*client_->resumeAt);
    }
    for (const Leaving& leaving : leaving_) {
        atMost(leaving.until);
    }
    return due;
}

void NetServer::accept(const Listener& listener, Clock::time_point now) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const bool rfc2217 = listener.kind == Kind::Rfc2217;
    const std::string peerText = shownAddress(peer, length);
    if (client_) {
        // One client at a time: the newcomer is told why, then the connection ends.
        (void)!::write(fd, kBusyText.data(), kBusyText.size());
        ::shutdown(fd, SHUT_WR);
        // The socket is kept open for reading a while: closing it with unread input could reset
        // the connection and lose the text before the client has read it.
        leaving_.push_back(Leaving{fd, now + kLeaveTime});
        printLine(std::string(kindName(rfc2217)) + " client " + peerText + " turned away");
        return;
    }
    client_ = std::make_unique<Client>();
    client_->fd = fd;
    client_->kind = listener.kind;
    client_->peer = peerText;
    if (rfc2217) {
        // A rate set by an earlier client outlives its connection, so the next one is told that
        // rate and not the starting one.
        client_->comPort =
            std::make_unique<ComPortServer>(rate_ ? rate_ : baud_, options_.refusedBauds);
        client_->unsent = client_->comPort->greeting();
    }
    printLine(client_->tag() + " connected");
    writeClient();
}

void NetServer::readClient() {
    std::array<char, 16384> buffer{};
    const ssize_t n = ::read(client_->fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    // 0 is the client's orderly end; other errors than the ones above end the connection too.
    if (n <= 0) {
        dropClient("left");
        return;
    }
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t before = client_->pending.size();
    if (client_->comPort) {
        client_->comPort->feed(bytes, client_->pending);
        client_->unsent += client_->comPort->takeAnswers();
        takeChanges();
    } else {
        client_->pending.append(bytes);
    }
    // Counts only what reached `pending`, so Telnet commands do not add to the amount checkSuspend
    // compares.
    client_->received += client_->pending.size() - before;
    writeClient();
}

// Writes until the queue is empty or the socket is full; the rest waits for POLLOUT. A failed
// write drops the client, which also ends the loop.
void NetServer::writeClient() {
    while (client_ && !client_->unsent.empty()) {
        const ssize_t n = ::write(client_->fd, client_->unsent.data(), client_->unsent.size());
        if (n > 0) {
            client_->unsent.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            dropClient("left");
        }
    }
}

// Logs what the client changed and finds what the unit is to do about it.
void NetServer::takeChanges() {
    using ChangeKind = LineChange::Kind;
    for (const LineChange& change : client_->comPort->takeChanges()) {
        log_.write(describeChange(change));
        if (change.kind == ChangeKind::Baud && !change.refused) {
            rate_ = change.value;
        } else if (change.kind == ChangeKind::Dtr && change.value == 0) {
            // A reset needs off followed by on from the same client: DTR 0 then DTR 1 gives one,
            // DTR 1 alone gives none.
            client_->dtrWasOff = true;
        } else if (change.kind == ChangeKind::Dtr && client_->dtrWasOff) {
            client_->dtrWasOff = false;
            if (options_.dtrResets) {
                reactions_.push_back(Reaction::Reset);
            }
        } else if (change.kind == ChangeKind::Break && change.value == 1 &&
                   options_.breakEntersLoader) {
            reactions_.push_back(Reaction::EnterLoader);
        }
    }
}

// --suspend-after BYTES:MS: once the client has sent BYTES, it is told to stop for MS.
void NetServer::checkSuspend(Clock::time_point now) {
    if (!client_ || !client_->comPort || !options_.suspendAfter) {
        return;
    }
    // Happens once per connection, as `suspended` is never cleared. With 1000 bytes and 500 ms, a
    // client at 1024 bytes is stopped at this check and released at the first check 500 ms or more
    // later.
    if (!client_->suspended && client_->received >= *options_.suspendAfter) {
        client_->suspended = true;
        client_->resumeAt = now + std::chrono::milliseconds(options_.suspendMs);
        client_->comPort->suspendClient(true);
    } else if (client_->resumeAt && now >= *client_->resumeAt) {
        // Cleared so that nextDue stops reporting a time already past, which would keep the caller
        // from waiting.
        client_->resumeAt.reset();
        client_->comPort->suspendClient(false);
    } else {
        return;
    }
    client_->unsent += client_->comPort->takeAnswers();
    takeChanges();
    writeClient();
}

void NetServer::readLeaving(Leaving& leaving, Clock::time_point now) {
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    // Input from a turned-away client is thrown away; only its end or the deadline matters.
    while ((n = ::read(leaving.fd, buffer.data(), buffer.size())) > 0) {
    }
    const bool open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (!open || now >= leaving.until) {
        ::close(leaving.fd);
        leaving.fd = -1;
    }
}

std::size_t NetServer::pendingData() const {
    return client_ ? client_->pending.size() : 0;
}

std::size_t NetServer::takeData(char* dst, std::size_t max) {
    if (!client_) {
        return 0;
    }
    const std::size_t n = std::min(max, client_->pending.size());
    std::memcpy(dst, client_->pending.data(), n);
    client_->pending.erase(0, n);
    return n;
}

void NetServer::send(OutputQueue& output) {
    if (!client_) {
        return;
    }
    // Stops once enough is queued, leaving the rest in `output`. The limit is tested before each
    // chunk, and doubling can make a 4096-byte chunk up to 8192 bytes long. The chunk is copied
    // before consume takes it off the queue.
    while (!output.empty() && client_->unsent.size() < kMaxUnsent) {
        const std::string_view chunk = output.peek(4096);
        client_->unsent += client_->comPort ? ComPortServer::escape(chunk) : std::string(chunk);
        output.consume(chunk.size());
    }
    writeClient();
}

std::size_t NetServer::unsent() const {
    return client_ ? client_->unsent.size() : 0;
}

std::vector<NetServer::Reaction> NetServer::takeReactions() {
    std::vector<Reaction> reactions;
    // The swap leaves the member empty, so each reaction is handed out once.
    reactions.swap(reactions_);
    return reactions;
}

void NetServer::drainAndDrop(OutputQueue& output) {
    const Clock::time_point end = Clock::now() + kLeaveTime;
    // Blocks the caller until both queues are empty, the client is gone or the time is up. send
    // may drop the client, and poll ignores the -1 then passed, so that last round just waits out
    // its 20 ms.
    while (client_ && (!output.empty() || !client_->unsent.empty()) && Clock::now() < end) {
        send(output);
        pollfd pfd{client_ ? client_->fd : -1, POLLOUT, 0};
        ::poll(&pfd, 1, 20);
    }
    if (client_) {
        dropClient("dropped");
    }
}

void NetServer::dropClient(const char* why) {
    if (!client_) {
        return;
    }
    ::close(client_->fd);
    // The tag is read from the client, so the line is printed before the reset. Data still waiting
    // in either direction is lost with it.
    printLine(client_->tag() + ' ' + why);
    client_.reset();
}

} // namespace flash::sim
