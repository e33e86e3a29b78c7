#pragma once
// A station's watch on one port between units: it notices a unit's arrival and its departure
// without running anything against it, at no cost worth telling while nothing happens.
//
// A unit is there when its device exists and it answers a carriage return with one of the two
// prompt characters (as the search asks it). Its device is probed once a second: while nobody
// answers, the port stays open (and locked) and only the carriage return goes out. A unit has
// gone when its device hangs up or disappears (a USB adapter in the fixture's cable, a pseudo-
// terminal whose other end closed), or when two probes in a row got no answer (a fixed line).
// A device that was made again meanwhile (a new node or link in its place, however fast the
// unit was swapped) is another unit's.
// Once the device has been seen to go away, it goes with the unit: from then on only its going
// counts, so a unit that is silent for a while (rebooting after its flash) is not taken for a
// new one.

#include "core/PortMap.h"
#include "link/ComPort.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace flash {
struct LoaderSettings;
}

namespace flash::cli {

// How the unit's line is set: the settings file's, with --baud over its rate.
struct LineSetup {
    int baud = 38400;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    char prompt1 = '#';
    char prompt2 = '>';
};

// The line of the settings file, with `baud` (--baud) over its rate.
LineSetup lineSetupFor(const LoaderSettings& settings, std::optional<int> baud);

class PortWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kProbeIntervalMs = 1000;
    // Probes in a row without an answer after which a unit that answered has gone.
    static constexpr int kMissesForDeparture = 2;

    PortWatch(const QString& device, const LineSetup& line, QObject* parent = nullptr);

    // Watches for a unit to come: arrived() once one answers. The port is closed then, for the
    // run to open it.
    void waitForArrival();
    // Watches the unit that is there until it has gone: departed().
    void waitForDeparture();
    // Stops watching and closes the port (its lock is released).
    void release();

    // Why no unit has come yet: empty while the device is there and only no answer came, else
    // the device's absence or the reason it cannot be opened.
    QString obstacle() const { return obstacle_; }

signals:
    void arrived();
    void departed();
    // obstacle() changed.
    void obstacleChanged();

private:
    enum class Mode { Idle, Arrival, Departure };

    void tick();
    void onReceived(const QByteArray& bytes);
    void onLost();
    void setObstacle(const QString& text);
    void finish(Mode mode);
    // The device's node and, for a link, the link itself: what tells a device made again.
    QByteArray nodeIdentity() const;

    PortMap map_;
    ComPort port_;
    LineSetup line_;
    QTimer timer_;
    Mode mode_ = Mode::Idle;
    bool probeOut_ = false; // a carriage return went out and no prompt came back yet
    int misses_ = 0;
    bool deviceGoes_ = false; // the device has been seen to go away
    QByteArray identity_;     // the node of the unit that came
    QString obstacle_;
};

} // namespace flash::cli
