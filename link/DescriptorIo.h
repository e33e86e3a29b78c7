#pragma once
// Reading and writing a device's non-blocking descriptor, for the devices that have one (see
// link/LineDevice.h).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace flash {

// Appends what has arrived on `fd` to `data`. False when the line has hung up (its end read, or
// EIO: the other side of a pseudo-terminal closed; or the device is gone), with the system's
// reason, or an empty one when the device simply went away.
bool readWaiting(int fd, QByteArray& data, QString* reason);

// Writes what `fd` takes now: the number of bytes (0 when it has no room), or -1 with the
// system's reason when it refuses bytes.
qint64 writeWaiting(int fd, const char* data, qint64 count, QString* reason);

// The system's text for `error` (an errno value).
QString systemText(int error);

// Reads and drops what has arrived on `fd`.
void discardWaiting(int fd);

} // namespace flash
