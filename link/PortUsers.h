#pragma once
// Who else uses a serial device: the process that holds its lock, one that has it open, or a
// lock file of the system's lock folder (LCK..name) that belongs to a live process. Used only to
// name the holder when an open is refused; nothing here takes or removes a lock.

#include <QString>
#include <optional>
#include <sys/types.h>

namespace flash {

struct PortUser {
    pid_t pid = 0;
    QString program; // empty when the system does not tell
    // "flash-loader-cli, process 1234" (or "process 1234").
    QString describe() const;
};

// The live process that holds a flock on the device node (`dev`, `ino` of its stat).
std::optional<PortUser> findLockHolder(dev_t dev, ino_t ino);
// Another process than this one that has the character device `rdev` open.
std::optional<PortUser> findOpener(dev_t rdev);

struct LockFileOwner {
    QString path;
    PortUser user;
};
// A lock file LCK..name for the device at `canonicalPath` (a /dev path) in the system's lock
// folders that names a live process which has the device open (or whose descriptors cannot be
// looked at). A file of a process that has ended, or whose number now belongs to a process
// without the device, is no lock and is left alone.
std::optional<LockFileOwner> findLiveLockFile(const QString& canonicalPath, dev_t rdev);

} // namespace flash
