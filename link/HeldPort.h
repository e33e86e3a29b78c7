#pragma once
// A port handed on by the process that started this one. A station keeps its unit's device open
// and locked from the probe that found the unit to the end of the unit's run, and the run takes
// the device through that same open file description: the lock has no gap in which another
// program could take the device, and the run's own lock is the one its parent holds, not
// another program's.
//
// The descriptor's number comes in an environment variable of the child alone; it is read
// once (the variable is then removed and the descriptor closed on any exec) and stays open for
// the whole run, so that every open of the device within the run finds it.

#include <QByteArray>
#include <QtGlobal>
#include <sys/types.h>

namespace flash {

inline constexpr char kHeldPortVariable[] = "FLASHLOADER_HELD_PORT";

// A new descriptor (close-on-exec) on the held port's open file description when `path` leads
// to its device node; -1 when it does not, or when no port was handed on.
int openHeldPort(const QByteArray& path);

// A new descriptor (close-on-exec) on the held port when it is a network connection to `port` of
// its peer (a station's unit on a device server); -1 when it is not.
int takeHeldConnection(quint16 port);

// True when the device node (`dev`, `ino` of its stat) is the held port's: a lock on it is this
// process's own.
bool isHeldPortNode(dev_t dev, ino_t ino);

} // namespace flash
