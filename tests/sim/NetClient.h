#pragma once
// A client of the simulated unit's network servers for the tests: a TCP connection, and for the
// RFC 2217 server a Telnet reader of its own that splits what the server sends into data and
// commands ("DO 44", "SB 107 bb").

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class NetClient {
public:
    NetClient() = default;
    ~NetClient();
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    bool connectTo(quint16 port);
    void close();
    bool send(const QByteArray& bytes);
    // Sends IAC SB COM-PORT-OPTION command value IAC SE, with the value's 0xFF bytes doubled.
    bool sendCommand(int command, const QByteArray& value);
    // Reads until `done` holds or the timeout expires; false on a timeout.
    bool readUntil(const std::function<bool(const NetClient&)>& done, int timeoutMs = 5000);
    // Reads until the data ends with `text`.
    bool readDataUntil(const QByteArray& text, int timeoutMs = 5000);
    // Reads until the server has sent `command`.
    bool readCommand(const QByteArray& command, int timeoutMs = 5000);
    // Reads until the server closes the connection; false on a timeout.
    bool readToEnd(int timeoutMs = 5000);

    // What came so far: everything as it was sent, and split as Telnet.
    QByteArray raw;
    QByteArray data;
    QByteArrayList commands;
    bool ended = false;
    // Whether what comes is Telnet (RFC 2217) or the line's bytes as they are (raw TCP).
    bool telnet = true;

private:
    void decode(char byte);

    int fd_ = -1;
    int state_ = 0;
    int verb_ = 0;
    QByteArray sub_;
};

// flash-unit-sim started with network servers: its pseudo-terminal and the ports it listens on.
struct NetSim {
    QProcess process;
    QString pty;
    quint16 rfc2217Port = 0;
    quint16 tcpPort = 0;

    ~NetSim();
    // Starts the program with `args` and reads the lines that tell the device and the ports.
    bool start(const QStringList& args);
    // Reads the program's standard output until a line contains `text`; false on a timeout.
    bool waitForLine(const QByteArray& text, int timeoutMs = 5000);
    QByteArrayList lines; // read so far
};
