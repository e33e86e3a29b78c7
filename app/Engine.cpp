/*
 * Ties the serial port, the command timer and the script and transfer helpers together around one
 * shared state. Received blocks and timer ticks are passed on to link, while messages and labels
 * go out through the view. Settings have to be applied before findUnit, because the search begins
 * with the port they name and the AUTOMATIC flag decides what happens when it fails. Closing
 * depends on whether an upload is under way.
 */
#include "app/Engine.h"

#include "app/Settings.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace flash {

Engine::Engine(LoaderView& v, Clock& c, QObject* parent)
    : QObject(parent), view(v), clock(c), ProgressForm(v, c), ApdSLController1(ApdComPort1, c),
      link(*this), discovery(*this), reader(*this), interpreter(*this), load(*this), upload(*this) {
    CommandTimer.setSingleShot(false);
    // The clock scales the interval, so it need not be 4000 ms of real time. The timer repeats
    // until it is stopped.
    CommandTimer.setInterval(static_cast<int>(clock.scaled(4000)));
    connect(&CommandTimer, &QTimer::timeout, this, [this] { link.CommandTimerTimer(); });
    connect(&ApdComPort1, &ComPort::triggerAvail, this,
            [this](const QByteArray& block) { link.ApdComPort1TriggerAvail(block); });
    connect(&ApdComPort1, &ComPort::deviceLost, this, &Engine::onDeviceLost);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so both streams are
    // flushed by hand first.
    exitProcess = [](int status) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    };
}

Engine::~Engine() = default;

void Engine::showMessage(const QString& text, bool keepInMessageText) {
    if (keepInMessageText)
        st.message_text = text;
    ++errorMessages_;
    view.showMessage(text);
}

void Engine::onDeviceLost(const QString& reason) {
    setStatus(tr("Error! COM port %1 closed: %2").arg(ApdComPort1.ComNumber()).arg(reason));
}

void Engine::setEnding() {
    ending_ = true;
    ApdComPort1.setEnding(true);
}

void Engine::applySettings(const LoaderSettings& s) {
    if (s.utf16)
        showMessage(utf16SettingsMessage());
    if (s.ini_com_port)
        st.ini_com_port = *s.ini_com_port;
    for (int i = 0; i < s.invalid_baud_lines; ++i)
        showMessage(QStringLiteral("Error! Baud Rate set in INI file is invalid!"));
    if (s.baud) {
        // The label shows the rate read back from the port, not the one asked for.
        ApdComPort1.setBaud(*s.baud);
        view.setComBaudLabel(QString::number(ApdComPort1.Baud()));
    }
    if (s.data_bits)
        ApdComPort1.setDataBits(*s.data_bits);
    if (s.parity)
        ApdComPort1.setParity(*s.parity);
    if (s.stop_bits)
        ApdComPort1.setStopBits(*s.stop_bits);
    if (s.auto_script_path)
        copyText(st.auto_script_path, *s.auto_script_path);
    if (s.automatic_mode)
        st.automatic_mode = true;
    if (s.loader_cmd)
        st.loader_cmd = *s.loader_cmd;
    if (s.lf_mode)
        st.lf_mode = *s.lf_mode;
    if (s.prompt_char1)
        st.prompt_char1 = *s.prompt_char1;
    if (s.prompt_char2)
        st.prompt_char2 = *s.prompt_char2;
}

bool Engine::searchUnit() {
    // Port 0 stands for none configured and skips straight to the general search.
    if (st.ini_com_port != 0 && discovery.check_com(st.ini_com_port))
        return true;
    return discovery.process_com() == 1;
}

int Engine::findUnit() {
    const int result = searchUnit() ? 1 : -1;
    if (result == -1 && !st.automatic_mode)
        discovery.open_com_port();
    return result;
}

bool Engine::closeQuery() {
    if (st.upload_done) {
        st.awaiting_prompt = false;
        setEnding();
        // The line is given up with the window: a script between two waits (in _LD between
        // its prompt check and the header) can no longer send a header or a block.
        ApdComPort1.close();
        return true;
    }
    const bool yes = view.askYesNo(
        QStringLiteral("Loader GUI : Confirm Exit"),
        QStringLiteral("File upload in progress.\rAre you sure you want to cancel upload and "
                       "exit the application?"));
    if (!yes)
        return false;
    setEnding();
    ApdComPort1.close();
    // The default handler does not return; the line after it serves a replacement that does.
    exitProcess(0);
    return true;
}

} // namespace flash
