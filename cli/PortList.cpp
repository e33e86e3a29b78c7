/*
 * Lists serial devices as text lines in three steps: one function gathers the devices, one gathers
 * the COM numbers that are set up, and a third joins the two into lines without asking the system
 * anything. The join compares path strings, an override's resolved path against the device's path,
 * so both sides must name the device node and not a link to it. Devices come first, then the COM
 * numbers that matched none of them. The functions share no changing state, so the two gathering
 * steps may run in either order before the formatting.
 */
#include "cli/PortList.h"

#include "core/NetworkAddress.h"
#include "core/PortMap.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace flash::cli {

namespace {

const QString kByIdDir = QStringLiteral("/dev/serial/by-id");

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// /dev/ttyS<k> is COM<k+1> unless FLASHLOADER_COM<k+1> names another device.
std::optional<int> defaultComOf(const QString& path) {
    // At most four digits are accepted, so the conversion below cannot overflow. /dev/ttyS0 gives
    // 1, and a name such as /dev/ttyUSB0 gives no number.
    static const QRegularExpression legacy(QStringLiteral("^/dev/ttyS(\\d{1,4})$"));
    const QRegularExpressionMatch match = legacy.match(path);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt() + 1;
}

QString comText(int n, const QString& source, const ComMapping& mapping) {
    QString text = QStringLiteral("COM%1 (%2").arg(n).arg(source);
    if (mapping.settingsPort == n)
        text += QStringLiteral(", settings file's port");
    return text + QLatin1Char(')');
}

// Orders /dev/ttyS2 before /dev/ttyS10: the name without its trailing number, then the number.
bool naturalLess(const QString& a, const QString& b) {
    // The first group is lazy, so the second takes the whole run of digits at the end: /dev/ttyS10
    // splits into /dev/ttyS and 10. A name without a number leaves the second group empty.
    static const QRegularExpression tail(QStringLiteral("^(.*?)(\\d*)$"));
    const QRegularExpressionMatch ma = tail.match(a);
    const QRegularExpressionMatch mb = tail.match(b);
    if (ma.captured(1) != mb.captured(1))
        return ma.captured(1) < mb.captured(1);
    const QString na = ma.captured(2);
    const QString nb = mb.captured(2);
    // The shorter number is the smaller one, so 2 comes before 10 without a conversion that a long
    // run of digits could overflow. Leading zeros count as length: 02 comes after 9.
    if (na.size() != nb.size())
        return na.size() < nb.size();
    return na < nb;
}

} // namespace

QStringList formatPortList(const QList<SerialDevice>& unsorted, const ComMapping& mapping) {
    QList<SerialDevice> devices = unsorted;
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return naturalLess(a.path, b.path);
    });

    QStringList lines;
    // There is no early return here: COM numbers that are set up are still reported below when the
    // system lists no device.
    if (devices.isEmpty())
        lines << QStringLiteral("no serial ports found");

    QList<int> reached; // COM numbers that lead to a listed device
    for (const SerialDevice& device : devices) {
        QStringList coms;
        // Several overrides may lead to one device, and each is named, in ascending order of COM
        // number.
        for (auto it = mapping.overrides.cbegin(); it != mapping.overrides.cend(); ++it) {
            if (it->resolved == device.path) {
                coms << comText(it.key(), QStringLiteral("FLASHLOADER_COM%1").arg(it.key()),
                                mapping);
                reached << it.key();
            }
        }
        // An override takes its number away from the default device: with FLASHLOADER_COM3 set to
        // another device, /dev/ttyS2 is no longer COM3.
        if (const std::optional<int> n = defaultComOf(device.path);
            n && !mapping.overrides.contains(*n)) {
            coms << comText(*n, QStringLiteral("default"), mapping);
            reached << *n;
        }
        QString port = coms.join(QStringLiteral(", "));
        if (port.isEmpty()) {
            // The by-id name is preferred because it follows the adapter, while a number such as
            // that in ttyUSB0 can change when devices are plugged in again.
            const QString stable = device.byId.isEmpty()
                                       ? device.path
                                       : kByIdDir + QLatin1Char('/') + device.byId.first();
            port = QStringLiteral("none (FLASHLOADER_COMn=%1 makes it COMn)").arg(stable);
        }
        // Both identifiers are needed, else the field shows a dash. Each is padded to four
        // hexadecimal digits, so 0x403 prints as 0403.
        const QString usb = device.vendorId && device.productId
                                ? QStringLiteral("%1:%2")
                                      .arg(*device.vendorId, 4, 16, QLatin1Char('0'))
                                      .arg(*device.productId, 4, 16, QLatin1Char('0'))
                                : QString();
        // All values go in with one call, so a percent sign inside a description is not taken for
        // a placeholder.
        lines << QStringLiteral("%1  by-id: %2  description: %3  manufacturer: %4  serial: %5  "
                                "usb: %6  port: %7")
                     .arg(device.path, orDash(device.byId.join(QLatin1Char(','))),
                          orDash(device.description), orDash(device.manufacturer),
                          orDash(device.serialNumber), orDash(usb), port);
    }

    // COM numbers that are set up but lead nowhere in the list (a pseudo-terminal, a device
    // that is unplugged, a typing error), and network ports, which the list does not connect to.
    for (auto it = mapping.overrides.cbegin(); it != mapping.overrides.cend(); ++it) {
        if (!reached.contains(it.key())) {
            lines << (isNetworkPort(it->value)
                          ? QStringLiteral("%1: %2, a port on a device server (not connected to)")
                          : QStringLiteral("%1: %2, not among the system's serial ports"))
                         .arg(comText(it.key(), QStringLiteral("FLASHLOADER_COM%1").arg(it.key()),
                                      mapping),
                              it->value);
        }
    }
    // A settings port that has an override was already reported, either with its device or by the
    // loop above. Without one it means the default device, so COM5 is shown as /dev/ttyS4.
    if (mapping.settingsPort && !reached.contains(*mapping.settingsPort) &&
        !mapping.overrides.contains(*mapping.settingsPort)) {
        const int n = *mapping.settingsPort;
        lines << QStringLiteral("%1: /dev/ttyS%2, not among the system's serial ports")
                     .arg(comText(n, QStringLiteral("default"), mapping))
                     .arg(n - 1);
    }
    return lines;
}

QList<SerialDevice> systemSerialDevices() {
    // Stable names: /dev/serial/by-id/NAME is a link to the device node.
    QMultiMap<QString, QString> byId;
    // QDir::System is needed because the links lead to device nodes, which Qt leaves out
    // otherwise. A directory that does not exist gives an empty list, and the devices then have no
    // by-id names.
    const QFileInfoList links = QDir(kByIdDir).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        // A link whose target is gone has an empty canonical path and is skipped.
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty())
            byId.insert(target, link.fileName());
    }

    QList<SerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialDevice device;
        device.path = info.systemLocation();
        const QString canonical = QFileInfo(device.path).canonicalFilePath();
        // The device's own path is resolved as well, so that it compares equal to the link targets
        // used as keys.
        QStringList names = byId.values(canonical.isEmpty() ? device.path : canonical);
        // QMultiMap returns the latest insertion first; sorting makes the first name, which the
        // formatting suggests to the user, the same each time.
        names.sort();
        device.byId = names;
        device.description = info.description();
        device.manufacturer = info.manufacturer();
        device.serialNumber = info.serialNumber();
        // An identifier the system does not report stays unset, which keeps it apart from a
        // reported 0.
        if (info.hasVendorIdentifier())
            device.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            device.productId = info.productIdentifier();
        devices << device;
    }
    return devices;
}

ComMapping currentComMapping(const PortMap& ports, const LoaderSettings& settings) {
    ComMapping mapping;
    for (auto it = ports.chosen().cbegin(); it != ports.chosen().cend(); ++it) {
        // A path that does not exist, such as an unplugged adapter's, resolves to an empty string.
        // The value as given then stands in for it.
        const QString canonical = QFileInfo(it.value()).canonicalFilePath();
        mapping.overrides.insert(it.key(),
                                 {it.value(), canonical.isEmpty() ? it.value() : canonical});
    }
    // Zero and negative numbers count as no port, so the formatting, which subtracts one, cannot
    // arrive at a negative ttyS number.
    if (settings.configuredPort && *settings.configuredPort > 0)
        mapping.settingsPort = settings.configuredPort;
    return mapping;
}

} // namespace flash::cli
