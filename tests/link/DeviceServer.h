#pragma once
// A serial device server played by a test on the loopback interface, in a thread of its own: it
// takes one connection, records what the client sent, answers the COM port control (RFC 2217) as
// its plan says, and sends or closes when the test asks. Its own small Telnet reader, written
// apart from the product's, checks the client's stream.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace flash::test {

// The bytes with every 255 doubled.
QByteArray doubled(const QByteArray& bytes);
// A COM port control subnegotiation with its value escaped.
QByteArray comPortFrame(int code, const QByteArray& value);

struct ServerPlan {
    // False: raw TCP, nothing taken apart or answered but the data.
    bool telnet = true;
    // Sends DO COM-PORT-OPTION, DO BINARY and WILL BINARY as soon as the client is there.
    bool offersFirst = false;
    // The client's codes answered with another value than the one asked.
    std::map<int, QByteArray> otherAnswers;
    // The client's codes left unanswered.
    QSet<int> silent;
    // Leaves received bytes unread until startReading().
    bool holdsReading = false;
    // What the server sends back for received data (escaped on a Telnet line); none: nothing.
    std::function<QByteArray(const QByteArray&)> reply;
};

class DeviceServer {
public:
    explicit DeviceServer(ServerPlan plan = {});
    ~DeviceServer();

    quint16 port() const { return port_; }
    // Everything the client sent, as it came.
    QByteArray raw() const;
    // The client's data, unescaped.
    QByteArray data() const;
    // The client's negotiations (verb, option) and subnegotiation bodies, in order.
    QList<QByteArray> commands() const;
    // How often the client sent exactly this command.
    int count(const QByteArray& command) const { return commands().count(command); }
    // When (milliseconds since the server was made) the client's first such command arrived;
    // -1 when none did.
    qint64 commandAt(const QByteArray& command) const;

    // Sends `bytes` as they are from the server's thread; with `pauseMs` >= 0 one byte at a time,
    // pausing between them.
    void send(const QByteArray& bytes, int pauseMs = -1);
    // Reads what the client sends from now on.
    void startReading() { reading_ = true; }
    // Closes the client's connection; with `reset`, at once with a reset (RST), as a server
    // that is killed or restarted does.
    void closeClient(bool reset = false);
    // Waits (up to `ms`) until `condition` holds.
    bool waitFor(const std::function<bool()>& condition, int ms = 5000) const;

private:
    void run();
    void accept();
    void receive();
    void take(uchar b);
    void answer(const QByteArray& body);
    void sendNow(const QByteArray& bytes);
    qint64 sinceStart() const;

    ServerPlan plan_;
    int listen_ = -1;
    int client_ = -1;
    // One client is taken, and only one.
    bool accepted_ = false;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    QByteArray raw_;
    QByteArray data_;
    QList<QByteArray> commands_;
    QList<qint64> commandTimes_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    // The reader's state: 0 data, 1 after IAC, 2 option, 3 subnegotiation, 4 IAC in it.
    int state_ = 0;
    uchar verb_ = 0;
    QByteArray sub_;
    std::thread thread_;
};

} // namespace flash::test
