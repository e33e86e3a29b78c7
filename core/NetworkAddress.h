#pragma once
// The name of a port reached over the network through a serial device server:
// "rfc2217://HOST:PORT" (the server's COM port control: the loader sets rate, framing and control
// lines) or "socket://HOST:PORT" (raw TCP: the rate and lines are the server's own). HOST is a
// host name, an IPv4 address or an IPv6 address in brackets ("rfc2217://[::1]:4001").

#include <QString>
#include <QtGlobal>
#include <optional>

namespace flash {

enum class NetworkScheme { Rfc2217, RawSocket };

struct NetworkAddress {
    NetworkScheme scheme = NetworkScheme::Rfc2217;
    // Without brackets, also an IPv6 address.
    QString host;
    quint16 port = 0;

    // The name it was read from, in its usual spelling ("rfc2217://[::1]:4001").
    QString toString() const;
    bool operator==(const NetworkAddress&) const = default;
};

// Whether `name` is a network port's name, that is "scheme://...", whether the scheme is known
// or not; a device path never is one.
bool isNetworkPort(const QString& name);

// The parts of a network port's name; none, with the reason, when it is not a good one.
std::optional<NetworkAddress> parseNetworkAddress(const QString& name, QString* reason);

} // namespace flash
