/*
 * Looks for the unit by opening a COM port and waiting for one of its prompts, and keeps the view
 * told of the result. probePort() does the work for both the menu choice and the search; a search
 * that finds nothing falls back to the configured port, which is opened without waiting for a
 * prompt. The methods share one ComPort, so a probe moves it away from the port used before.
 * beginSearch() has to come before a new search, or ports marked unreachable earlier stay skipped.
 */
#include "link/PortDiscovery.h"

#include "core/Limits.h"
#include "core/LoaderConfig.h"
#include "core/LoaderView.h"
#include "core/Messages.h"
#include "core/NetworkAddress.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "link/StatusLightController.h"

namespace flash {

bool PortDiscovery::probePort(int n, const UnitPrompts& prompts) {
    ComPort& port = port_;
    if (!port_.isPortAvailable(n))
        return false;

    bool ok = port.setComNumber(n);
    tellPort(); // the port being tried
    // The port may be open already after setComNumber(); open() is called only when it is not.
    if (ok && !port.isOpen())
        ok = port.open();
    if (!ok) {
        // Only network ports are remembered, so a busy serial port is tried again on the next
        // pass. The mark is read by searchComPorts() alone: a port picked from the menu is probed
        // whatever the list says.
        if (isNetworkPort(port.deviceName()))
            unreachable_ << n;
        messages_.show(QStringLiteral("Note: COM Port #%1 is not responding/being used by other "
                                      "applications.")
                           .arg(n));
        port.close();
        return false;
    }

    // A probe waits the short time, whatever a script set.
    // A unit in loader mode answers the first probe with its loader prompt and waits: the
    // second probe, which looks for that prompt, then follows at once.
    bool found = link_.waitForPrompt(
        {prompts.monitor, "\r", kShortPromptTicks, prompts.otherThan(prompts.monitor)});
    // The device can vanish during the first exchange, so the port is checked before the second
    // and again after it.
    if (!found && port.isOpen())
        found = link_.waitForPrompt({prompts.loader, "\r", kShortPromptTicks});
    if (!port.isOpen()) {
        // The device went away during the exchange.
        messages_.show(QStringLiteral("Note: COM Port #%1 is not responding.").arg(n));
        found = false;
    } else if (!found) {
        port.close();
    }
    if (!found)
        return false;

    view_.setStatusText(QStringLiteral("Established communication on COM %1").arg(n));
    // Set only after a prompt was seen, so a port opened by openConfiguredPort() does not count as
    // found.
    lastFoundPort_ = port.comNumber();
    tellPort(PortUse::InUse);
    return true;
}

bool PortDiscovery::searchComPorts(const UnitPrompts& prompts) {
    view_.busyChanged(true);
    // With COM1 marked unreachable, probe(1) is false without touching the port and COM2 is tried;
    // when COM1 answers, COM2 is not probed.
    const auto probe = [&](int n) { return !unreachable_.contains(n) && probePort(n, prompts); };
    const bool found = probe(1) || probe(2);
    view_.busyChanged(false);
    return found;
}

void PortDiscovery::openConfiguredPort() {
    ComPort& port = port_;
    if (config_.configuredPort == 0) {
        view_.setStatusText(QStringLiteral(
            "Unable to open Hardware through COM ports. Select new COM port before proceeding"));
        view_.scriptReadyChanged(false);
        return;
    }
    view_.setStatusText(
        QStringLiteral("Error opening Hardware via COM ports. Select new COM port/check "
                       "RS232 connection before proceeding"));
    const bool moved = port.setComNumber(static_cast<quint16>(config_.configuredPort & 0xFFFF));
    tellPort();
    if (moved && port.isOpen())
        return;
    if (!port.open())
        port.close();
    if (port.isOpen())
        updateComLabel();
}

void PortDiscovery::updateComLabel() {
    tellPort(PortUse::InUse);
}

void PortDiscovery::tellPort(PortUse use) {
    view_.portChanged(
        {port_.comNumber(), port_.deviceName(), port_.baud(), port_.bitsPerCharacter(), use});
}

void PortDiscovery::chooseNoPort() {
    if (lastFoundPort_ > 0)
        view_.setStatusText(
            QStringLiteral("Note: Last successful COM port used is: %1").arg(lastFoundPort_));
    else
        view_.setStatusText(QStringLiteral("Note: Last successful COM port used is: Never"));
    port_.close();
    port_.setComNumber(0);
    tellPort(PortUse::NoneChosen);
    view_.scriptReadyChanged(false);
}

void PortDiscovery::choosePort(int n, const UnitPrompts& prompts) {
    view_.busyChanged(true);
    view_.setStatusText(QStringLiteral("Checking COM %1.... Please wait.... ").arg(n));
    if (probePort(n, prompts)) {
        view_.setStatusText(QStringLiteral("Established communication on COM %1").arg(n));
    } else {
        view_.setStatusText(QStringLiteral("Unable to open Hardware thru COM ports. Select new COM "
                                           "port/check RS232 connection before proceeding"));
        messages_.show(QStringLiteral("Error! Cannot establish communication using COM %1. Please "
                                      "check RS232 connection")
                           .arg(n));
    }
    lights_.setMonitoring(true);
    view_.scriptReadyChanged(true);
    updateComLabel();
    view_.busyChanged(false);
}

void PortDiscovery::searchAll(const UnitPrompts& prompts) {
    beginSearch();
    if (!searchComPorts(prompts)) {
        // The fallback port has not shown a prompt, and light monitoring is not turned on for it
        // here.
        openConfiguredPort();
        return;
    }
    lights_.setMonitoring(true);
    view_.scriptReadyChanged(true);
}

void PortDiscovery::chooseBaud(int rate) {
    // A rate the device does not take is told, and the port keeps the one it had.
    if (!port_.setBaud(rate))
        messages_.show(QStringLiteral("Error! COM Port #%1 does not take %2 baud; it stays at %3 "
                                      "baud.")
                           .arg(port_.comNumber())
                           .arg(rate)
                           .arg(port_.baud()));
    // Told after a refusal too: if 115200 is turned down at 38400, the view is given 38400 again.
    tellPort();
}

} // namespace flash
