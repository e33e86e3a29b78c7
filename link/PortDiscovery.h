#pragma once
// Finding the unit on a serial port, and the port and baud menus.

#include "core/LoaderView.h"

#include <QList>

namespace flash {

class CommandExchange;
class ComPort;
class LoaderView;
class Messages;
class StatusLightController;
struct LoaderConfig;
struct UnitPrompts;

class PortDiscovery {
public:
    PortDiscovery(ComPort& port, const LoaderConfig& config, CommandExchange& link,
                  StatusLightController& lights, LoaderView& view, Messages& messages)
        : port_(port), config_(config), link_(link), lights_(lights), view_(view),
          messages_(messages) {}

    // Probes COMn: true when the port opened and the unit answered with one of its prompts; the
    // port is then left open.
    bool probePort(int n, const UnitPrompts& prompts);
    // COM1, then COM2: true when one answered.
    bool searchComPorts(const UnitPrompts& prompts);
    // A search begins: a port on a device server that cannot be reached is tried once in it,
    // since another try would wait out the connection's limit again.
    void beginSearch() { unreachable_.clear(); }
    // Fallback after a failed search: opens the configured port without a probe.
    void openConfiguredPort();

    // The port menu: COMn (1 or 2) probed and chosen; none closes the port.
    void choosePort(int n, const UnitPrompts& prompts);
    void chooseNoPort();
    void searchAll(const UnitPrompts& prompts);
    // The baud items: the port takes the rate at once, open or closed.
    void chooseBaud(int rate);

    // The port the unit last answered on; 0 before it has answered on any.
    int lastFoundPort() const { return lastFoundPort_; }

private:
    void updateComLabel();
    // Tells the view which port is in use now, with its device and rate, and what became of it.
    void tellPort(PortUse use = PortUse::Changed);

    ComPort& port_;
    const LoaderConfig& config_;
    CommandExchange& link_;
    StatusLightController& lights_;
    LoaderView& view_;
    Messages& messages_;
    // The COM numbers of network ports that could not be reached in this search.
    QList<int> unreachable_;
    int lastFoundPort_ = 0;
};

} // namespace flash
