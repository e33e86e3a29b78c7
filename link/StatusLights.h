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
    bool rxd() const { return rxd_; }
    bool txd() const { return txd_; }

signals:
    void changed();

private:
    void refresh();
    void flash(bool& light, ClockTimer& off);

    ComPort& port_;
    ClockTimer poll_;
    ClockTimer rxdOff_;
    ClockTimer txdOff_;
    bool monitoring_ = false;
    bool cts_ = false;
    bool dcd_ = false;
    bool rxd_ = false;
    bool txd_ = false;
};

} // namespace flash
