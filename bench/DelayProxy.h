#pragma once
// A TCP proxy on the loopback interface that delays what it forwards, both ways: each chunk read
// from one side is written to the other once its arrival time plus the delay has come, in order.
// With 10 ms each way a connection through it sees a round trip of 20 ms, as behind a router to a
// device server on another site (for benchmarks on a kernel without netem). It reads ahead of
// the delay only up to kMaxHeld bytes each way, so that a slow far end still holds back the
// sender.
//
// The sender's own kernel is answered by this proxy's at once: its count of unacknowledged bytes
// (SIOCOUTQ) does not include the round trip, as it would behind a real delay.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace flash::bench {

class DelayProxy {
public:
    static constexpr std::size_t kMaxHeld = 256 * 1024;

    // Listens on a free loopback port and forwards every connection to `targetPort` there.
    DelayProxy(unsigned short targetPort, std::chrono::milliseconds oneWay)
        : target_(targetPort), delay_(oneWay) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a = loopback(0);
        socklen_t size = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(listen_, 64))
            return;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~DelayProxy() {
        if (thread_.joinable()) {
            stop_ = true;
            if (::write(wake_[1], "x", 1) < 0)
                stop_ = true;
            thread_.join();
        }
        for (const int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // The port it listens on; 0 when it could not.
    unsigned short port() const { return thread_.joinable() ? port_ : 0; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        std::size_t done = 0;
    };
    // One direction of a connection.
    struct Flow {
        int from = -1;
        int to = -1;
        std::deque<Chunk> chunks;
        std::size_t held = 0;
        bool ended = false;   // `from` has closed
        bool blocked = false; // `to` took no more: wait until it is writable
    };
    struct Pair {
        Flow up;   // client → server
        Flow down; // server → client
        bool dead = false;
    };

    static sockaddr_in loopback(unsigned short port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    static void quick(int fd) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    void accept() {
        for (;;) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in a = loopback(target_);
            if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            quick(client);
            quick(server);
            auto pair = std::make_unique<Pair>();
            pair->up.from = pair->down.to = client;
            pair->up.to = pair->down.from = server;
            pairs_.push_back(std::move(pair));
        }
    }

    // Reads what `from` has; false when the connection is over.
    bool take(Flow& f) {
        char buffer[65536];
        const ssize_t n = ::read(f.from, buffer, sizeof buffer);
        if (n > 0) {
            f.chunks.push_back({Clock::now() + delay_, std::string(buffer, std::size_t(n)), 0});
            f.held += std::size_t(n);
            return true;
        }
        if (n == 0)
            f.ended = true;
        return n == 0 || errno == EAGAIN || errno == EINTR;
    }
    // Writes the chunks that are due; false when the connection is over.
    bool give(Flow& f, Clock::time_point now) {
        while (!f.chunks.empty() && f.chunks.front().due <= now) {
            Chunk& c = f.chunks.front();
            const ssize_t n = ::write(f.to, c.bytes.data() + c.done, c.bytes.size() - c.done);
            if (n < 0) {
                f.blocked = errno == EAGAIN;
                return errno == EAGAIN || errno == EINTR;
            }
            c.done += std::size_t(n);
            f.held -= std::size_t(n);
            if (c.done < c.bytes.size())
                return true;
            f.chunks.pop_front();
        }
        if (f.ended && f.chunks.empty())
            ::shutdown(f.to, SHUT_WR);
        return !(f.ended && f.chunks.empty());
    }

    void run() {
        while (!stop_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + std::chrono::seconds(1);
            std::vector<Flow*> flows;
            for (const auto& pair : pairs_) {
                // One entry per socket: its reading for the flow from it, its room for the flow
                // to it.
                for (Flow* f : {&pair->up, &pair->down}) {
                    Flow* into = f == &pair->up ? &pair->down : &pair->up;
                    short events = 0;
                    if (!f->ended && f->held < kMaxHeld)
                        events |= POLLIN;
                    if (into->blocked)
                        events |= POLLOUT;
                    fds.push_back({f->from, events, 0});
                    flows.push_back(f);
                    if (!f->chunks.empty() && !f->blocked)
                        next = std::min(next, f->chunks.front().due);
                }
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            ::poll(fds.data(), fds.size(), int(std::clamp<long long>(wait, 0, 1000)));
            if (fds[1].revents & POLLIN)
                accept();
            for (std::size_t i = 0; i < flows.size(); ++i) {
                Pair& pair = *pairs_[i / 2];
                if (fds[i + 2].revents & POLLOUT)
                    (i % 2 == 0 ? pair.down : pair.up).blocked = false;
                if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) && !take(*flows[i]))
                    pair.dead = true;
            }
            const Clock::time_point after = Clock::now();
            for (auto& pair : pairs_) {
                // Both directions at their end, or an error on either: the connection is over.
                const bool upOn = pair->up.blocked || give(pair->up, after);
                const bool downOn = pair->down.blocked || give(pair->down, after);
                if (pair->dead || (!upOn && !downOn)) {
                    ::close(pair->up.from);
                    ::close(pair->up.to);
                    pair.reset();
                }
            }
            std::erase(pairs_, nullptr);
        }
        for (const auto& pair : pairs_) {
            ::close(pair->up.from);
            ::close(pair->up.to);
        }
    }

    unsigned short target_;
    std::chrono::milliseconds delay_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::unique_ptr<Pair>> pairs_;
};

} // namespace flash::bench
