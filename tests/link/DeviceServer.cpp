/*
 * Plays a device server on the loopback interface for one client. The constructor opens the
 * listening socket and starts a thread; that thread's loop runs the jobs the test has queued,
 * accepts the client and reads from it. Received bytes are recorded raw, then split by a small
 * state machine into data and commands, some of which it answers on the spot. One mutex guards the
 * records and the job queue, which the test's thread shares with the loop.
 */
#include "DeviceServer.h"

#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace flash::test {

// The cast matters where char is signed, since 255 would then compare as -1. The bytes 01 ff 02
// become 01 ff ff 02.
QByteArray doubled(const QByteArray& bytes) {
    QByteArray out;
    for (const char c : bytes) {
        out += c;
        if (uchar(c) == 255)
            out += c;
    }
    return out;
}

// Just the value is doubled. Code 105 with the value 08 gives ff fa 2c 69 08 ff f0.
QByteArray comPortFrame(int code, const QByteArray& value) {
    return QByteArray("\xff\xfa\x2c") + char(code) + doubled(value) + QByteArray("\xff\xf0");
}

DeviceServer::DeviceServer(ServerPlan plan) : plan_(std::move(plan)) {
    reading_ = !plan_.holdsReading;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 1);
    // The address was bound with port 0, so the kernel picked a free port, which has to be asked
    // for here.
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses the sockets and the plan at once.
    thread_ = std::thread([this] { run(); });
}

DeviceServer::~DeviceServer() {
    // The loop must have ended before the sockets are closed, or it could still be using them.
    stop_ = true;
    thread_.join();
    if (client_ >= 0)
        ::close(client_);
    ::close(listen_);
}

QByteArray DeviceServer::raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

QByteArray DeviceServer::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

QList<QByteArray> DeviceServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

qint64 DeviceServer::commandAt(const QByteArray& command) const {
    std::lock_guard lock(mutex_);
    // Both lists grow together under the lock in take(), so one index serves for both.
    const qsizetype i = commands_.indexOf(command);
    return i < 0 ? -1 : commandTimes_[i];
}

qint64 DeviceServer::sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_)
        .count();
}

void DeviceServer::send(const QByteArray& bytes, int pauseMs) {
    std::lock_guard lock(mutex_);
    // The job keeps its own copy of the bytes, as it runs later and in the server's thread.
    jobs_.push_back([this, bytes, pauseMs] {
        if (pauseMs < 0) {
            sendNow(bytes);
            return;
        }
        for (const char c : bytes) {
            sendNow(QByteArray(1, c));
            QThread::msleep(pauseMs);
        }
    });
}

void DeviceServer::closeClient(bool reset) {
    std::lock_guard lock(mutex_);
    jobs_.push_back([this, reset] {
        if (reset) {
            // Lingering for zero seconds makes close() drop unsent data and reset the connection.
            const linger now{1, 0};
            ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(client_);
        client_ = -1;
    });
}

// The condition is tested at least once, and without the mutex held, so it may call the locking
// accessors.
bool DeviceServer::waitFor(const std::function<bool()>& condition, int ms) const {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (condition())
            return true;
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
}

void DeviceServer::sendNow(const QByteArray& bytes) {
    qsizetype done = 0;
    while (client_ >= 0 && done < bytes.size()) {
        // A send may take part of the bytes, hence the loop; MSG_NOSIGNAL keeps a vanished client
        // from killing the test with SIGPIPE.
        const ssize_t n =
            ::send(client_, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

void DeviceServer::run() {
    while (!stop_) {
        // What the test asks for waits until the client is there.
        std::deque<std::function<void()>> jobs;
        // The queue is swapped out so that the jobs run without the lock, and a slow one does not
        // block the test's accessors.
        if (accepted_) {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job();
        // Built after the jobs, since one of them may have closed the client.
        pollfd p{client_ >= 0 ? client_ : listen_, POLLIN, 0};
        if (!accepted_ && ::poll(&p, 1, 5) > 0) {
            accept();
            continue;
        }
        if (client_ >= 0 && reading_ && ::poll(&p, 1, 5) > 0)
            receive();
        else if (client_ < 0 || !reading_)
            QThread::msleep(5);
    }
}

void DeviceServer::accept() {
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    accepted_ = client_ >= 0;
    if (client_ >= 0 && plan_.telnet && plan_.offersFirst)
        sendNow(QByteArray("\xff\xfd\x2c\xff\xfd\x00\xff\xfb\x00", 9));
}

void DeviceServer::receive() {
    char buffer[65536];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        ::close(client_);
        client_ = -1;
        return;
    }
    const QByteArray bytes(buffer, n);
    // Marks where this read's data begins, so that the reply sees no earlier data.
    qsizetype before = 0;
    {
        std::lock_guard lock(mutex_);
        raw_ += bytes;
        before = data_.size();
        if (!plan_.telnet)
            data_ += bytes;
    }
    if (plan_.telnet) {
        for (const char c : bytes)
            take(uchar(c));
    }
    QByteArray fresh;
    {
        std::lock_guard lock(mutex_);
        fresh = data_.mid(before);
    }
    if (plan_.reply && !fresh.isEmpty()) {
        const QByteArray out = plan_.reply(fresh);
        sendNow(plan_.telnet ? doubled(out) : out);
    }
}

// One byte per call, with the state kept between calls, so a command split over two reads is still
// recognised. The bytes ff fd 2c record the command fd 2c.
void DeviceServer::take(uchar b) {
    std::lock_guard lock(mutex_);
    switch (state_) {
    case 0:
        if (b == 255)
            state_ = 1;
        else
            data_ += char(b);
        return;
    case 1:
        state_ = 0;
        if (b == 255)
            data_ += char(b);
        else if (b >= 251)
            verb_ = b, state_ = 2;
        else if (b == 250)
            sub_.clear(), state_ = 3;
        return;
    case 2:
        commands_ << QByteArray(1, char(verb_)) + char(b);
        commandTimes_ << sinceStart();
        state_ = 0;
        return;
    case 3:
        if (b == 255)
            state_ = 4;
        else
            sub_ += char(b);
        return;
    default:
        // Here ff f0 ends the body, while ff ff puts a single ff into it.
        if (b == 240) {
            commands_ << sub_;
            commandTimes_ << sinceStart();
            state_ = 0;
            answer(sub_);
        } else {
            sub_ += char(b);
            state_ = 3;
        }
        return;
    }
}

// Called under the lock; sends directly (the client reads while it waits).
void DeviceServer::answer(const QByteArray& body) {
    if (body.size() < 2 || uchar(body[0]) != 44)
        return;
    // The body 2c 05 08 has code 5 and value 08; it is answered with code 105 and 08, unless the
    // plan sets another value.
    const int code = uchar(body[1]);
    if (code < 1 || code > 12 || plan_.silent.contains(code))
        return;
    const auto other = plan_.otherAnswers.find(code);
    const QByteArray value = other != plan_.otherAnswers.end() ? other->second : body.mid(2);
    sendNow(comPortFrame(code + 100, value));
}

} // namespace flash::test
