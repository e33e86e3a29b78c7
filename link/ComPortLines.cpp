// The port's control lines: DTR, RTS and a break, set on its open device.

#include "link/ComPort.h"
#include "link/CommandExchange.h"

namespace flash {

bool ComPort::setControlLine(ControlLine line, bool on, QString* reason) {
    if (!line_) {
        *reason = tr("%1 is not open")
                      .arg(device_.isEmpty() ? QStringLiteral("COM%1").arg(comNumber_) : device_);
        return false;
    }
    const bool done = line_->setControlLine(line, on, reason);
    // A device server's answer wait may have read data meanwhile.
    readSoon();
    const QString device = device_;
    const QStringList warnings = line_->takeWarnings();
    for (const QString& text : warnings)
        emit warned(device, text);
    return done;
}

bool CommandExchange::setControlLine(ControlLine line, bool on, QString* reason) {
    return port_.setControlLine(line, on, reason);
}

} // namespace flash
