#pragma once
// Which device stands for which port number. COMn is the device chosen for n (from
// FLASHLOADER_COMn, or the console runner's --port), otherwise /dev/ttyS<n-1>; port 0 never
// exists. A device is a terminal device's path or a network port's name (core/NetworkAddress.h).
// Each main() builds the map once and hands it to the port component.

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

namespace flash {

class PortMap {
public:
    // FLASHLOADER_COMn of the environment (an empty value leaves COMn at its default).
    static PortMap fromEnvironment(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    // The device that stands for COMn; empty for n <= 0.
    QString device(int n) const;
    // Makes `device` the device of COMn; an empty device gives COMn its default again.
    void set(int n, const QString& device);
    // The chosen devices by port number.
    const QMap<int, QString>& chosen() const { return chosen_; }

private:
    QMap<int, QString> chosen_;
};

// The device a port's name stands for (the console runner's --port): a relative path counts from
// the working directory at start (the run later moves to the script's folder); a bare name that
// is not there may be one in /dev. A network port's name ("rfc2217://HOST:PORT") stays as given.
QString deviceFromOption(const QString& given);

} // namespace flash
