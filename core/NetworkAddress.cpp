#include "core/NetworkAddress.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace flash {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("flash::NetworkAddress", text);
}

const QLatin1String kSeparator("://");

// The scheme before "://": letters, digits, '+', '-' and '.', starting with a letter.
QString schemeOf(const QString& name) {
    // Anchored at the start, so a device path such as /dev/ttyS0 gives an empty scheme, which the
    // callers take as "not a network port".
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch match = scheme.match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Lets the parser set the reason and return in one statement; a caller that wants no reason passes
// null.
std::optional<NetworkAddress> fail(QString* reason, const QString& text) {
    if (reason)
        *reason = text;
    return std::nullopt;
}

} // namespace

QString NetworkAddress::toString() const {
    const QString scheme = this->scheme == NetworkScheme::Rfc2217 ? QStringLiteral("rfc2217")
                                                                  : QStringLiteral("socket");
    // Only an IPv6 host holds a colon here; the brackets keep its colons apart from the one before
    // the port, so the text can be parsed again.
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(port);
}

bool isNetworkPort(const QString& name) {
    return !schemeOf(name).isEmpty();
}

std::optional<NetworkAddress> parseNetworkAddress(const QString& name, QString* reason) {
    const QString scheme = schemeOf(name);
    if (scheme.isEmpty())
        return fail(reason, tr("\"%1\" is not a network port (rfc2217://HOST:PORT or "
                               "socket://HOST:PORT)")
                                .arg(name));
    NetworkAddress address;
    if (scheme.compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0)
        address.scheme = NetworkScheme::Rfc2217;
    else if (scheme.compare(QLatin1String("socket"), Qt::CaseInsensitive) == 0)
        address.scheme = NetworkScheme::RawSocket;
    else
        return fail(reason, tr("Unknown kind of network port \"%1\" in \"%2\" (rfc2217:// or "
                               "socket://)")
                                .arg(scheme, name));
    const QString rest = name.mid(scheme.size() + kSeparator.size());
    QString host;
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(reason,
                        tr("No closing bracket after the IPv6 address in \"%1\"").arg(name));
        // For "[::1]:4001" the bracket closes at index 4: the host is "::1", the rest ":4001" and
        // the port text "4001".
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return fail(reason, tr("\"%1\" after the address in \"%2\"").arg(after, name));
        hasPort = !after.isEmpty();
        portText = after.mid(1);
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // First and last colon differ when there are two or more, and then the port cannot be told
        // from the address.
        if (colon >= 0 && rest.indexOf(QLatin1Char(':')) != colon)
            return fail(reason, tr("An IPv6 address goes in brackets, as in rfc2217://[::1]:4001 "
                                   "(\"%1\")")
                                    .arg(name));
        hasPort = colon >= 0;
        host = hasPort ? rest.left(colon) : rest;
        portText = hasPort ? rest.mid(colon + 1) : QString();
    }
    if (host.isEmpty())
        return fail(reason, tr("No host in \"%1\" (%2://HOST:PORT)").arg(name, scheme));
    if (!hasPort || portText.isEmpty())
        return fail(reason, tr("No port number in \"%1\" (%2://HOST:PORT)").arg(name, scheme));
    bool number = false;
    const qlonglong port = portText.toLongLong(&number);
    // toLongLong() accepts a sign, so "+4001" is refused here by its first character.
    if (!number || portText.startsWith(QLatin1Char('+')) || portText.startsWith(QLatin1Char('-')))
        return fail(reason,
                    tr("The port number \"%1\" in \"%2\" is not a number").arg(portText, name));
    // Checked while still 64 bits wide: narrowed to 16 bits first, 65537 would turn into port 1.
    if (port < 1 || port > 65535)
        return fail(
            reason,
            tr("The port number %1 in \"%2\" is not within 1 to 65535").arg(portText, name));
    address.host = host;
    address.port = static_cast<quint16>(port);
    return address;
}

} // namespace flash
