#pragma once
// The console runner's --list-ports: the system's serial devices, one line each, with the COM
// numbers that reach them. Gathering (Qt Serial Port's list, /dev/serial/by-id, the environment,
// the settings file) is apart from the formatting, which is a pure function.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace flash {
class PortMap;
struct LoaderSettings;
} // namespace flash

namespace flash::cli {

// One serial device as the system lists it.
struct SerialDevice {
    QString path;        // /dev/ttyUSB0
    QStringList byId;    // names in /dev/serial/by-id that lead to it
    QString description; // "FT232R USB UART"
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};

// How COM numbers reach devices.
struct ComMapping {
    // FLASHLOADER_COMn as given (value) and where it leads after symbolic links (resolved).
    struct Override {
        QString value;
        QString resolved;
    };
    QMap<int, Override> overrides;
    // The port of the settings file (position 1), if it names one.
    std::optional<int> settingsPort;
};

// The lines --list-ports prints: one per device, then one per COM number that the environment
// or the settings file names but that leads to no listed device; "no serial ports found" when
// the system lists no device.
QStringList formatPortList(const QList<SerialDevice>& devices, const ComMapping& mapping);

// The devices of this system (Qt Serial Port's list, with their /dev/serial/by-id names).
QList<SerialDevice> systemSerialDevices();

// The chosen devices of the port map (FLASHLOADER_COMn) and the port of the settings file
// ("LoaderDefault.ini" in the working directory, read by the caller).
ComMapping currentComMapping(const PortMap& ports, const LoaderSettings& settings);

} // namespace flash::cli
