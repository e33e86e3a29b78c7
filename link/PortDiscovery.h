#pragma once
// Finding the unit on a serial port, and the port and baud menus.

namespace flash {

class CommandExchange;
class ComPort;
class LoaderView;
class Messages;
class StatusLightController;
struct LoaderState;

class PortDiscovery {
public:
    PortDiscovery(ComPort& port, LoaderState& state, CommandExchange& link,
                  StatusLightController& lights, LoaderView& view, Messages& messages)
        : port_(port), st_(state), link_(link), lights_(lights), view_(view), messages_(messages) {}

    // Probes COMn: true when the port opened and the unit answered with a prompt character; the
    // port is then left open.
    bool check_com(int n);
    // COM1, then COM2: 1 when one answered, -1 when neither did.
    int process_com();
    // Fallback after a failed search: opens the configured port without a probe.
    void open_com_port();

    void NoneMenuClick();
    void COM1MenuClick() { comMenuClick(1); }
    void COM2MenuClick() { comMenuClick(2); }
    void SearchAllMenuClick();
    // The baud items: the port takes the rate at once, open or closed.
    void baudMenuClick(int rate);

private:
    void comMenuClick(int n);
    void updateComLabel();

    ComPort& port_;
    LoaderState& st_;
    CommandExchange& link_;
    StatusLightController& lights_;
    LoaderView& view_;
    Messages& messages_;
};

} // namespace flash
