#include "link/PortDiscovery.h"

#include "app/Engine.h"

namespace flash {

bool PortDiscovery::check_com(int n) {
    ComPort& port = e_.ApdComPort1;
    LoaderState& st = e_.st;
    if (!ComPort::IsPortAvailable(n))
        return false;

    bool ok = port.setComNumber(n);
    if (ok && !port.Open())
        ok = port.open();
    if (!ok) {
        e_.showMessage(QStringLiteral("Note: COM Port #%1 is not responding/being used by other "
                                      "applications.")
                           .arg(n));
        port.close();
        return false;
    }

    st.probing_port = 1;
    st.wait_prompt_char = st.prompt_char1;
    bool found = e_.link.SendCOMCmd_GetPrompt("\r") == 1;
    if (!found && port.Open()) {
        st.wait_prompt_char = st.prompt_char2;
        found = e_.link.SendCOMCmd_GetPrompt("\r") == 1;
    }
    if (!port.Open()) {
        // The device went away during the exchange.
        e_.showMessage(QStringLiteral("Note: COM Port #%1 is not responding.").arg(n));
        found = false;
    } else if (!found) {
        port.close();
    }
    st.probing_port = 0;
    if (!found)
        return false;

    e_.setStatus(QStringLiteral("Established communication on COM %1").arg(n));
    e_.view.setComNumberLabel(QString::number(port.ComNumber()));
    st.last_com_port = port.ComNumber();
    e_.view.setComBaudLabel(QString::number(port.Baud()));
    return true;
}

int PortDiscovery::process_com() {
    e_.view.setBusyCursor(true);
    int result = -1;
    if (check_com(1) || check_com(2))
        result = 1;
    e_.view.setBusyCursor(false);
    return result;
}

void PortDiscovery::open_com_port() {
    ComPort& port = e_.ApdComPort1;
    if (e_.st.ini_com_port == 0) {
        e_.setStatus(QStringLiteral(
            "Unable to open Hardware through COM ports. Select new COM port before proceeding"));
        e_.disable_btns();
        return;
    }
    e_.setStatus(QStringLiteral("Error opening Hardware via COM ports. Select new COM port/check "
                                "RS232 connection before proceeding"));
    const bool moved = port.setComNumber(static_cast<quint16>(e_.st.ini_com_port & 0xFFFF));
    if (moved && port.Open())
        return;
    if (!port.open())
        port.close();
    if (port.Open())
        updateComLabel();
}

void PortDiscovery::updateComLabel() {
    e_.view.setComNumberLabel(QString::number(e_.ApdComPort1.ComNumber()));
}

void PortDiscovery::NoneMenuClick() {
    if (e_.st.last_com_port > 0)
        e_.setStatus(
            QStringLiteral("Note: Last successful COM port used is: %1").arg(e_.st.last_com_port));
    else
        e_.setStatus(QStringLiteral("Note: Last successful COM port used is: Never"));
    e_.ApdComPort1.close();
    e_.ApdComPort1.setComNumber(0);
    e_.view.setComNumberLabel(QStringLiteral("None"));
    e_.disable_btns();
}

void PortDiscovery::comMenuClick(int n) {
    e_.view.setBusyCursor(true);
    e_.setStatus(QStringLiteral("Checking COM %1.... Please wait.... ").arg(n));
    if (check_com(n)) {
        e_.setStatus(QStringLiteral("Established communication on COM %1").arg(n));
    } else {
        e_.setStatus(QStringLiteral("Unable to open Hardware thru COM ports. Select new COM "
                                    "port/check RS232 connection before proceeding"));
        e_.showMessage(QStringLiteral("Error! Cannot establish communication using COM %1. Please "
                                      "check RS232 connection")
                           .arg(n));
    }
    e_.ApdSLController1.setMonitoring(true);
    e_.enable_btns();
    updateComLabel();
    e_.view.setBusyCursor(false);
}

void PortDiscovery::SearchAllMenuClick() {
    if (process_com() == -1) {
        open_com_port();
        return;
    }
    e_.ApdSLController1.setMonitoring(true);
    e_.enable_btns();
}

void PortDiscovery::baudMenuClick(int rate) {
    e_.ApdComPort1.setBaud(rate);
    e_.view.setComBaudLabel(QString::number(e_.ApdComPort1.Baud()));
}

} // namespace flash
