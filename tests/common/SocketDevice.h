#pragma once
// One end of a socket pair that a test keeps, as the device of a port (see link/LineDevice.h):
// for a test whose far end lives in this process. The open device works on a copy of the end, so
// that closing it leaves the test's end alone. No terminal settings are made on it; it has no
// modem lines (CTS asserted) and no queue of its own unless the test answers for them, and the
// far end's closing is the device going away.

#include "link/LineDevice.h"

#include <functional>

namespace flash {
class PortMap;
}

namespace flash::test {

// What a test answers for its socket device.
struct SocketAnswers {
    // How many bytes the device still holds (a queue that drains at a line rate, or never);
    // without, it holds none and is never asked.
    std::function<int()> unsent;
    // Its modem lines; without, it has none.
    std::function<ModemLines()> modemLines;
};

class SocketDevice : public LineDevice {
public:
    explicit SocketDevice(int end, SocketAnswers answers = {})
        : end_(end), answers_(std::move(answers)) {}
    ~SocketDevice() override { close(); }

    QString name() const override { return QStringLiteral("test line %1").arg(end_); }
    bool exists() const override { return true; }
    bool open(QString* reason) override;
    void close() override;
    int descriptor() const override { return fd_; }
    bool setFraming(const Framing&, LineRefusal*) override { return true; }
    bool read(QByteArray& data, QString* reason) override;
    qint64 write(const char* data, qint64 count, QString* reason) override;
    bool holdsOutput() const override { return static_cast<bool>(answers_.unsent); }
    int unsent() const override { return answers_.unsent ? answers_.unsent() : 0; }
    // What has arrived and not been read is discarded, as a driver's input buffer is.
    void discardInput() override;
    void discardOutput() override {}
    std::optional<ModemLines> modemLines() const override;

private:
    int end_;
    SocketAnswers answers_;
    int fd_ = -1;
};

// The devices of a test's port: COMn is the socket end `end` with the answers, every other number
// the terminal device that `others` names.
LineOpener socketDevices(int end, const PortMap& others, int comNumber = 1,
                         SocketAnswers answers = {});

} // namespace flash::test
