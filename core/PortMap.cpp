/*
 * Resolves port numbers and typed names to devices. The map stores only explicit choices; device()
 * works out the /dev/ttyS default at each lookup, so removing a choice is enough to restore it.
 */
#include "core/PortMap.h"

#include "core/NetworkAddress.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace flash {

PortMap PortMap::fromEnvironment(const QProcessEnvironment& environment) {
    // No leading zero and at most nine digits: COM0 and COM01 are ignored, and the largest number,
    // 999999999, still fits an int.
    static const QRegularExpression name(QStringLiteral("^FLASHLOADER_COM([1-9]\\d{0,8})$"));
    PortMap map;
    for (const QString& key : environment.keys()) {
        const QRegularExpressionMatch match = name.match(key);
        if (match.hasMatch())
            map.set(match.captured(1).toInt(), environment.value(key));
    }
    return map;
}

QString PortMap::device(int n) const {
    if (n <= 0)
        return {};
    if (const auto it = chosen_.constFind(n); it != chosen_.cend())
        return *it;
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

void PortMap::set(int n, const QString& device) {
    if (device.isEmpty())
        chosen_.remove(n);
    else
        chosen_.insert(n, device);
}

QString deviceFromOption(const QString& given) {
    if (given.startsWith(QLatin1Char('/')) || isNetworkPort(given))
        return given;
    const QFileInfo here(given);
    // A file in the working directory wins over one in /dev; otherwise "ttyUSB0" becomes
    // "/dev/ttyUSB0" if that exists.
    if (!here.exists() && !given.contains(QLatin1Char('/')) &&
        QFileInfo::exists(QStringLiteral("/dev/") + given))
        return QStringLiteral("/dev/") + given;
    return here.absoluteFilePath();
}

} // namespace flash
