#pragma once
// The station's setup: the script (the window's script dialog), the ports (the system's serial
// devices with their /dev/serial/by-id names and the COM numbers that reach them, several
// ticked, each by its /dev/serial/by-id name where it has one; a port not listed, such as a name to
// come, can be added by hand), the record file (optional) and the audible signal on a failure (off
// by default); Start.

#include "app/StationChoice.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace flash {

namespace cli {
struct SerialDevice;
struct ComMapping;
} // namespace cli

class StationSetupDialog : public QDialog {
    Q_OBJECT
public:
    // Lists `devices` as `mapping` reaches them, with `choice` filled in (its ports ticked,
    // those not listed added).
    StationSetupDialog(const StationChoice& choice, const QList<cli::SerialDevice>& devices,
                       const cli::ComMapping& mapping, QWidget* parent = nullptr);

    StationChoice choice() const;
    // Ticks `port`, adding it to the list when it is not there.
    void tickPort(const QString& port);

    // Replaceable (tests put their own in): the script-open dialog.
    std::function<QString()> pickScript;

private:
    // One line per system device, named by its by-id link where it has one.
    void listPorts(const QList<cli::SerialDevice>& devices, const cli::ComMapping& mapping);

    QLineEdit* script_;
    QListWidget* ports_;
    QLineEdit* otherPort_;
    QLineEdit* record_;
    QCheckBox* beep_;
};

} // namespace flash
