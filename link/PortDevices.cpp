#include "link/PortDevices.h"

#include "core/NetworkAddress.h"
#include "core/PortMap.h"
#include "link/Rfc2217Line.h"
#include "link/SerialLine.h"
#include "link/TcpLine.h"

#include <utility>

namespace flash {

namespace {

// A network port whose name is not a good one: it is there to be named in messages, and every
// open fails with the reason the name is refused for.
class RefusedName : public LineDevice {
public:
    RefusedName(QString name, QString reason)
        : name_(std::move(name)), reason_(std::move(reason)) {}

    QString name() const override { return name_; }
    bool exists() const override { return true; }
    bool open(QString* reason) override {
        *reason = reason_;
        return false;
    }
    void close() override {}
    int descriptor() const override { return -1; }
    bool setFraming(const Framing&, LineRefusal*) override { return false; }
    bool read(QByteArray&, QString* reason) override {
        *reason = reason_;
        return false;
    }
    qint64 write(const char*, qint64, QString* reason) override {
        *reason = reason_;
        return -1;
    }
    bool holdsOutput() const override { return false; }
    int unsent() const override { return 0; }
    void discardInput() override {}
    void discardOutput() override {}
    std::optional<ModemLines> modemLines() const override { return std::nullopt; }

private:
    QString name_;
    QString reason_;
};

std::unique_ptr<LineDevice> networkDevice(const QString& name) {
    QString reason;
    const std::optional<NetworkAddress> address = parseNetworkAddress(name, &reason);
    if (!address)
        return std::make_unique<RefusedName>(name, reason);
    // Shown as given, as the records and the live lines show it.
    if (address->scheme == NetworkScheme::RawSocket) {
        auto device = std::make_unique<TcpLine>(address->host, address->port);
        device->showAs(name);
        return device;
    }
    auto device = std::make_unique<Rfc2217Line>(address->host, address->port);
    device->showAs(name);
    return device;
}

} // namespace

LineOpener portDevices(const PortMap& ports) {
    return [&ports, terminal = terminalDevices(ports)](int comNumber) {
        const QString device = ports.device(comNumber);
        return isNetworkPort(device) ? networkDevice(device) : terminal(comNumber);
    };
}

} // namespace flash
