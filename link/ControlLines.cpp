// The control lines of the devices that have them (DTR, RTS, a break), and the refusal of those
// that have none.

#include "link/DescriptorIo.h"
#include "link/Rfc2217Line.h"
#include "link/SerialLine.h"
#include "link/TcpLine.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace flash {

namespace {

// "DEVICE: could not raise DTR: WHY", "... start a break ...".
QString notSet(const QString& device, ControlLine line, bool on, const QString& why) {
    QString what;
    if (line == ControlLine::Break)
        what = on ? QStringLiteral("start a break") : QStringLiteral("end the break");
    else
        what = (on ? QStringLiteral("raise ") : QStringLiteral("drop ")) + controlLineName(line);
    return QStringLiteral("%1: could not %2: %3").arg(device, what, why);
}

} // namespace

bool SerialLine::setControlLine(ControlLine line, bool on, QString* reason) {
    if (fd_ < 0) {
        *reason = notSet(path_, line, on, systemText(EBADF));
        return false;
    }
    // The bits read are not used: the call only asks whether the driver has modem lines at all. It
    // comes before a break too, so a device that fails it refuses the break as well, without
    // TIOCSBRK being tried.
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
        // Kept at once, since a later call may overwrite errno before the text is built.
        const int error = errno;
        *reason = noControlLine(
            path_, line,
            isPseudoTerminal(fd_)
                ? QStringLiteral("a pseudo-terminal has no modem lines")
                : QStringLiteral("its driver has no modem lines (%1)").arg(systemText(error)));
        return false;
    }
    int rc = 0;
    if (line == ControlLine::Break) {
        // A break lasts until TIOCCBRK ends it: the call with `on` true returns while the line is
        // still held, and the caller has to come back with false.
        rc = ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    } else {
        // TIOCMBIS and TIOCMBIC touch only the lines in the mask, so raising DTR leaves RTS as it
        // was. Break was handled above, so the other value here is RTS.
        int bit = line == ControlLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        rc = ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }
    if (rc != 0) {
        *reason = notSet(path_, line, on, systemText(errno));
        return false;
    }
    return true;
}

bool TcpLine::setControlLine(ControlLine line, bool on, QString* reason) {
    (void)on;
    *reason = noControlLine(name(), line,
                            QStringLiteral("a raw TCP port leaves the control lines to the "
                                           "device server (an rfc2217:// port sets them)"));
    return false;
}

bool Rfc2217Line::setControlLine(ControlLine line, bool on, QString* reason) {
    bool done = false;
    switch (line) {
    case ControlLine::Dtr:
        done = setDtr(on);
        break;
    case ControlLine::Rts:
        done = setRts(on);
        break;
    case ControlLine::Break:
        done = setBreak(on);
        break;
    }
    // The setters give only yes or no, so the words come from lostReason(); on success `reason` is
    // left untouched.
    if (!done)
        *reason = notSet(name(), line, on, lostReason());
    return done;
}

} // namespace flash
