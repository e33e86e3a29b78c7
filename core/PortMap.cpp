#include "core/PortMap.h"

#include <QRegularExpression>

namespace flash {

PortMap PortMap::fromEnvironment(const QProcessEnvironment& environment) {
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

} // namespace flash
