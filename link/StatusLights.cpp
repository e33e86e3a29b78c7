/*
 * Keeps four on/off states in step with a port and emits changed() when they turn. Reception and
 * transmission light a flag through flash(), and a one-shot timer puts it out again. The modem
 * lines are read in refresh(), reached from the poll timer, openChanged and setMonitoring(). Both
 * paths need monitoring switched on and the port open.
 */
#include "link/StatusLights.h"

#include "link/ComPort.h"

namespace flash {

StatusLightController::StatusLightController(ComPort& port, const Clock& clock, QObject* parent)
    : QObject(parent), port_(port), poll_(clock), rxdOff_(clock), txdOff_(clock) {
    for (ClockTimer* off : {&rxdOff_, &txdOff_})
        off->setSingleShot(true);
    connect(&rxdOff_, &ClockTimer::timeout, this, [this] {
        rxd_ = false;
        emit changed();
    });
    connect(&txdOff_, &ClockTimer::timeout, this, [this] {
        txd_ = false;
        emit changed();
    });
    connect(&poll_, &ClockTimer::timeout, this, &StatusLightController::refresh);
    connect(&port_, &ComPort::openChanged, this, &StatusLightController::refresh);
    connect(&port_, &ComPort::triggerAvail, this, [this] {
        if (monitoring_ && port_.Open())
            flash(rxd_, rxdOff_);
    });
    connect(&port_, &ComPort::transmitted, this, [this] {
        if (monitoring_ && port_.Open())
            flash(txd_, txdOff_);
    });
}

void StatusLightController::setMonitoring(bool on) {
    if (monitoring_ == on)
        return;
    monitoring_ = on;
    refresh();
}

// The timer is started on each call, lit or not, but changed() is emitted only on the step from
// unlit to lit.
void StatusLightController::flash(bool& light, ClockTimer& off) {
    off.start(Clock::kTickMs);
    if (!light) {
        light = true;
        emit changed();
    }
}

void StatusLightController::refresh() {
    const bool live = monitoring_ && port_.Open();
    const bool cts = live && port_.CTS();
    const bool dcd = live && port_.DCD();
    // Modem lines are looked at once a tick, and only where the device has them.
    if (live && port_.hasModemLines()) {
        if (!poll_.isActive())
            poll_.start(Clock::kTickMs);
    } else {
        poll_.stop();
    }
    // Compared before the members are overwritten, so a poll that finds the same levels emits
    // nothing.
    bool changedAny = cts != cts_ || dcd != dcd_;
    cts_ = cts;
    dcd_ = dcd;
    if (!live && (rxd_ || txd_)) {
        rxd_ = txd_ = false;
        rxdOff_.stop();
        txdOff_.stop();
        changedAny = true;
    }
    if (changedAny)
        emit changed();
}

} // namespace flash
