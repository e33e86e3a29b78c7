/*
 * Talks to a server on the loopback address and gathers what it sends, and starts the simulator
 * process whose output tells the ports to connect to. All socket reading goes through readUntil,
 * which keeps every byte in `raw` and passes it either straight to `data` or through the Telnet
 * decoder, which fills `data` and `commands`. The other waiting calls only supply a condition over
 * these buffers. The buffers grow for the life of the client, so a condition can already hold
 * because of bytes that came earlier.
 */
#include "NetClient.h"

#include "UnitSimTest.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

} // namespace

NetClient::~NetClient() {
    close();
}

// After a failed connect the descriptor stays in fd_, and close() or the destructor releases it.
bool NetClient::connectTo(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 &&
           ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void NetClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the descriptor as gone, so the destructor can run after an explicit close()
        // without closing a number that may since belong to something else.
        fd_ = -1;
    }
}

bool NetClient::send(const QByteArray& bytes) {
    return writeAll(fd_, bytes);
}

bool NetClient::sendCommand(int command, const QByteArray& value) {
    QByteArray escaped = value;
    escaped.replace("\xff", "\xff\xff");
    // The frame is added after the doubling, so its own 0xFF bytes stay single. Command 1 with the
    // value 00 ff goes out as ff fa 2c 01 00 ff ff ff f0.
    return send(QByteArray("\xff\xfa\x2c") + char(command) + escaped + "\xff\xf0");
}

bool NetClient::readUntil(const std::function<bool(const NetClient&)>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done(*this)) {
        // The condition is tested before this check, so bytes that came just before the end or the
        // deadline still count as success.
        if (deadline.hasExpired() || ended) {
            return false;
        }
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(deadline.remainingTime())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // A read of 0 means the peer has closed; an error other than an interrupted call is
        // treated as the end too. In both cases the loop below has nothing to copy.
        if (n <= 0 && !(n < 0 && errno == EINTR)) {
            ended = true;
        }
        for (ssize_t i = 0; i < n; ++i) {
            raw.append(buffer[i]);
            if (telnet) {
                decode(buffer[i]);
            } else {
                data.append(buffer[i]);
            }
        }
    }
    return true;
}

bool NetClient::readDataUntil(const QByteArray& text, int timeoutMs) {
    // The condition is tested after a whole read of up to 4096 bytes, so `text` matches only if
    // nothing follows it in the same read.
    return readUntil([&text](const NetClient& c) { return c.data.endsWith(text); }, timeoutMs);
}

bool NetClient::readCommand(const QByteArray& command, int timeoutMs) {
    return readUntil([&command](const NetClient& c) { return c.commands.contains(command); },
                     timeoutMs);
}

bool NetClient::readToEnd(int timeoutMs) {
    readUntil([](const NetClient& c) { return c.ended; }, timeoutMs);
    return ended;
}

// Data, "WILL 0", "DO 44", "SB 101 0001c200" (the command and its value in hex).
void NetClient::decode(char c) {
    // A plain char may be signed, and 0xFF would then be -1 and never equal 255.
    const auto byte = static_cast<unsigned char>(c);
    static const char* const kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
    switch (state_) {
    case 0: // data
        if (byte == kIac) {
            state_ = 1;
        } else {
            data.append(c);
        }
        break;
    case 1: // after IAC
        if (byte == kIac) {
            data.append(c);
            state_ = 0;
        } else if (byte >= 251) {
            // 255 was handled above, so the byte is 251 to 254 and `verb_ - 251` stays within the
            // four names.
            verb_ = byte;
            state_ = 2;
        } else {
            sub_.clear();
            // Only SB opens a subnegotiation; other two-byte commands are dropped without a trace
            // in `commands`.
            state_ = byte == kSb ? 3 : 0;
        }
        break;
    case 2: // the option of a verb
        commands << QByteArray(kVerbs[verb_ - 251]) + ' ' + QByteArray::number(byte);
        state_ = 0;
        break;
    case 3: // in a subnegotiation
        state_ = byte == kIac ? 4 : 3;
        if (byte != kIac) {
            sub_.append(c);
        }
        break;
    case 4: // IAC in a subnegotiation
        if (byte == kIac) {
            sub_.append(c);
            state_ = 3;
        } else {
            // The first byte is the option and the second the command, so anything shorter is
            // dropped. The bytes 2c 65 00 01 c2 00 become "SB 101 0001c200"; the option itself is
            // not recorded.
            if (byte == kSe && sub_.size() >= 2) {
                commands << "SB " + QByteArray::number(quint8(sub_[1])) + ' ' + sub_.mid(2).toHex();
            }
            state_ = 0;
        }
        break;
    }
}

NetSim::~NetSim() {
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        process.waitForFinished(5000);
    }
}

bool NetSim::start(const QStringList& args) {
    process.start(FLASH_UNIT_SIM_PATH, args);
    if (!process.waitForStarted(5000)) {
        return false;
    }
    pty = QString::fromLocal8Bit(readLine(process));
    // One "listening" line is read per server option, in whatever order they come. Only arguments
    // equal to these names are counted, so a form such as `--listen-tcp=...` would leave its line
    // unread.
    const int servers = int(args.count("--listen-rfc2217") + args.count("--listen-tcp"));
    for (int i = 0; i < servers; ++i) {
        const QByteArrayList words = readLine(process).split(' ');
        if (words.size() != 3 || words[0] != "listening") {
            return false;
        }
        // Searching for the last colon allows for colons in the address. Text that is no port
        // number gives 0, which the final check takes as no server.
        const quint16 port = words[2].mid(words[2].lastIndexOf(':') + 1).toUShort();
        (words[1] == "rfc2217" ? rfc2217Port : tcpPort) = port;
    }
    return pty.startsWith("/dev/") && (rfc2217Port != 0 || tcpPort != 0);
}

bool NetSim::waitForLine(const QByteArray& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray line = readLine(process, static_cast<int>(deadline.remainingTime()));
        if (!line.isEmpty()) {
            lines << line;
        }
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}
