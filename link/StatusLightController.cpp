/*
 * Turns the port's signals and a once-a-tick poll into four on/off states, announced through
 * changed(). Traffic goes through flash() and expire(), which share a light's flag, timer and
 * latest moment. Opening, closing, polling and switching the monitoring lead to refresh(), which
 * reads the modem lines and puts out the traffic lights once the port is no longer live.
 */
#include "link/StatusLightController.h"

#include "link/ComPort.h"

namespace flash {

StatusLightController::StatusLightController(ComPort& port, const Clock& clock, QObject* parent)
    : QObject(parent), port_(port), clock_(clock), poll_(clock), rxd_(clock), txd_(clock) {
    for (Flash* light : {&rxd_, &txd_}) {
        light->off.setSingleShot(true);
        connect(&light->off, &ClockTimer::timeout, this, [this, light] { expire(*light); });
    }
    connect(&poll_, &ClockTimer::timeout, this, &StatusLightController::refresh);
    connect(&port_, &ComPort::openChanged, this, &StatusLightController::refresh);
    connect(&port_, &ComPort::dataReceived, this, [this] {
        if (monitoring_ && port_.isOpen())
            flash(rxd_);
    });
    connect(&port_, &ComPort::transmitted, this, [this] {
        if (monitoring_ && port_.isOpen())
            flash(txd_);
    });
}

void StatusLightController::setMonitoring(bool on) {
    if (monitoring_ == on)
        return;
    monitoring_ = on;
    refresh();
}

void StatusLightController::flash(Flash& light) {
    // An upload transmits a block every few microseconds on a fast line: while the light is
    // lit, only the moment is noted; no timer is started anew.
    light.lastMs = clock_.elapsedMs();
    if (light.off.isActive())
        return;
    light.off.start(Clock::kTickMs);
    if (!light.lit) {
        light.lit = true;
        emit changed();
    }
}

// Later traffic does not move the running timer, so the rest is worked out here. With a 55 ms
// tick, a light lit at 0 with traffic again at 40 gets its timeout at 55, has 55 - 15 = 40 ms
// left, and goes out at 95.
void StatusLightController::expire(Flash& light) {
    const qint64 left = Clock::kTickMs - (clock_.elapsedMs() - light.lastMs);
    if (left > 0 && light.lit) {
        light.off.start(left);
        return;
    }
    if (light.lit) {
        light.lit = false;
        emit changed();
    }
}

void StatusLightController::refresh() {
    const bool live = monitoring_ && port_.isOpen();
    const bool cts = live && port_.clearToSend();
    const bool dcd = live && port_.carrierDetect();
    // Modem lines are looked at once a tick, and only where the device has them.
    if (live && port_.hasModemLines()) {
        if (!poll_.isActive())
            poll_.start(Clock::kTickMs);
    } else {
        poll_.stop();
    }
    bool changedAny = cts != cts_ || dcd != dcd_;
    cts_ = cts;
    dcd_ = dcd;
    // Flags and timers are cleared together, so no late timeout acts on a closed port.
    if (!live && (rxd_.lit || txd_.lit)) {
        for (Flash* light : {&rxd_, &txd_}) {
            light->lit = false;
            light->off.stop();
        }
        changedAny = true;
    }
    if (changedAny)
        emit changed();
}

} // namespace flash
