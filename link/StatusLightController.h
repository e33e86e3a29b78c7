#pragma once
// The four status lights of the port panel: CTS and DCD follow the modem lines where the
// device has them; RXD and TXD light for about one 55 ms tick on each reception and
// transmission; all are unlit while the port is closed.

#include "core/Clock.h"

#include <QObject>

namespace flash {

class ComPort;

class StatusLightController : public QObject {
    Q_OBJECT
public:
    StatusLightController(ComPort& port, const Clock& clock, QObject* parent = nullptr);

    // Once on, the lights follow the port; while the port is closed they stay unlit and
    // resume when it opens. Asking again changes nothing.
    void setMonitoring(bool on);
    bool monitoring() const { return monitoring_; }

    bool cts() const { return cts_; }
    bool dcd() const { return dcd_; }
    bool rxd() const { return rxd_.lit; }
    bool txd() const { return txd_.lit; }

signals:
    void changed();

private:
    // One light that flashes on traffic: lit for a tick after the latest delivery or
    // transmission. A stream of them notes only the moment of each; the timer, started when the
    // light comes on, looks at the latest moment when it fires and runs on for the rest.
    struct Flash {
        explicit Flash(const Clock& clock) : off(clock) {}
        bool lit = false;
        ClockTimer off;
        qint64 lastMs = 0; // loader time of the latest delivery or transmission
    };

    void refresh();
    void flash(Flash& light);
    void expire(Flash& light);

    ComPort& port_;
    const Clock& clock_;
    ClockTimer poll_;
    Flash rxd_;
    Flash txd_;
    bool monitoring_ = false;
    bool cts_ = false;
    bool dcd_ = false;
};

} // namespace flash
