#pragma once
// A station's watch on one port between units: it notices a unit's arrival and its departure
// without running anything against it, at no cost worth telling while nothing happens.
//
// The port is the name given: while a unit is awaited the name is looked up again at every
// probe (a relative path from the working directory, a bare name that is not there from /dev),
// so a device that appears later under it is found; the unit's run gets the device that
// answered.
//
// A unit has come when its device exists and it answers a carriage return with one of the two
// prompt characters: its answer ends with a prompt character (blanks after it aside) and the
// line then stays quiet for a short spell. Bytes that come unasked between two probes (noise on
// an empty line) void the next probe: the line is probed again a second later; a port just
// opened is listened to for half a second before its first probe. Its device is
// probed once a second: while nobody answers, the port stays open (and locked) and only the
// carriage return goes out. From the probe that found the unit to the unit's departure the port
// stays open and locked: during the run the watch does not read it and the run takes it on
// through the same open file description (link/HeldPort.h), so no other program can take the
// device in between.
//
// A unit has gone when its device hangs up or disappears (a USB adapter in the fixture's cable,
// a pseudo-terminal whose other end closed), or when two probes in a row got no prompt
// character back (a fixed line). A device that was made again meanwhile (a new node or link in
// its place, however fast the unit was swapped) is another unit's.
// Once the device has been seen to go away while a unit was there, it goes with the unit: from
// then on only its going counts, so a unit that is silent for a while (rebooting after its
// flash) is not taken for a new one. A device that is missing while nobody is there (the
// adapter not plugged in yet, a cable bump or a link made again at an empty fixture) tells
// nothing about that.

#include "core/PortMap.h"
#include "link/ComPort.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace flash {
struct LoaderSettings;
}

namespace flash::units {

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
    // How long the line stays quiet after an answer's prompt character before the unit counts as
    // come (as a prompt wait takes another prompt to be the last).
    static constexpr int kAnswerQuietMs = 100;
    // How long a port just opened is listened to before its first probe.
    static constexpr int kListenMs = 500;

    // `port`: the port as given (--port), looked up as the console runner looks it up.
    PortWatch(const QString& port, const LineSetup& line, QObject* parent = nullptr);

    // Watches for a unit to come: arrived() once one answers. The port then stays open and
    // locked, not read, for the unit's run to take on (heldDescriptor()).
    void waitForArrival();
    // Watches the unit that is there until it has gone: departed(). On a fixed line the port
    // stays open and locked after it.
    void waitForDeparture();
    // Stops watching and closes the port (its lock is released).
    void release();

    // The device the name leads to now; once a unit has come, the device that answered.
    QString device() const;
    // The open port's descriptor while the watch holds it (-1 when it is closed).
    int heldDescriptor() const;
    // True once the device has been seen to go away while a unit was there.
    bool deviceGoesWithUnit() const { return deviceGoes_; }

    // Why no unit has come yet: empty while the device is there and only no answer came, else
    // the device's absence or the reason it cannot be opened.
    QString obstacle() const { return obstacle_; }
    // Whether the obstacle is the device's absence (it is not there, or not a serial device).
    bool deviceMissing() const { return missing_; }

signals:
    void arrived();
    void departed();
    // obstacle() changed.
    void obstacleChanged();
    // The device went away with the unit that was there, for the first time: from now on only
    // its going tells a departure (before departed()).
    void deviceGoesLearned();

private:
    enum class Mode { Idle, Arrival, Departure };

    void tick();
    // Looks the name up again; a device other than the one watched is watched from now on.
    void followName();
    // What the waiting line says while the device is not there.
    QString absence() const;
    void probe();
    void onReceived(const QByteArray& bytes);
    void onQuiet();
    void onLost();
    // The unit's device went away, hung up or was made again: the unit has gone with it.
    void deviceWent();
    void setObstacle(const QString& text, bool missing = false);
    void finish(Mode mode);
    // The device's node and, for a link, the link itself: what tells a device made again.
    QByteArray nodeIdentity() const;

    QString given_;
    PortMap map_;
    ComPort port_;
    LineSetup line_;
    QTimer timer_;
    QTimer quiet_;  // the spell after an answer's prompt character
    QTimer listen_; // the spell before the first probe of a port just opened
    Mode mode_ = Mode::Idle;
    bool probeOut_ = false; // a carriage return went out and no answer came back yet
    QByteArray answer_;     // what came since it went out
    bool noise_ = false;    // bytes came while no probe was out
    int misses_ = 0;
    bool deviceGoes_ = false; // the device has been seen to go away with a unit
    QByteArray identity_;     // the node of the unit that came
    QString obstacle_;
    bool missing_ = false;
};

} // namespace flash::units
