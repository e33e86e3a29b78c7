/*
 * Puts a process number and a program name to a serial device that is in use, from what /proc and
 * the lock folders tell. One search matches the device node against /proc/locks, one goes through
 * the open descriptors of other processes, and one reads LCK.. files by the device's name. They
 * pass over this process's own number, and the first match ends a search and goes through
 * userOf(). Nothing is kept between calls, so an answer holds only for the moment it was read.
 */
#include "link/PortUsers.h"

#include "link/HeldPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace flash {

namespace {

// A file that cannot be opened gives the same empty array as an empty one, so callers need no
// error path: a process that has just ended simply has no name.
QByteArray readSmall(const QString& path, qint64 limit = 4096) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// The program's name: the kernel's short name, completed from the command line when that starts
// with it (the short name is cut at 15 characters: "flash-loader-cl").
QString programName(pid_t pid) {
    const QString base = QStringLiteral("/proc/%1/").arg(pid);
    const QString comm = QString::fromLocal8Bit(readSmall(base + QStringLiteral("comm")).trimmed());
    const QByteArray cmdline = readSmall(base + QStringLiteral("cmdline"));
    const QString first =
        QFileInfo(QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0')))).fileName();
    // The empty check comes first because every string starts with an empty one. A script started
    // through its interpreter line has its own name in comm but the interpreter as first argument;
    // the two differ, so comm stands.
    if (!comm.isEmpty() && first.startsWith(comm))
        return first;
    return comm;
}

// Whether the process has the character device `rdev` open; empty when its descriptors cannot
// be looked at (another user's process).
std::optional<bool> hasDeviceOpen(pid_t pid, dev_t rdev) {
    const QByteArray dirPath = QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit();
    DIR* dir = ::opendir(dirPath.constData());
    // A process that ended since its number was read has no fd folder, which is a plain no. Other
    // errors, such as EACCES, leave the question open.
    if (!dir)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat st {};
        const QByteArray link = dirPath + '/' + entry->d_name;
        // stat() follows the descriptor's link to the device itself, so the name it was opened by
        // does not matter. A descriptor closed meanwhile fails here and is passed over.
        if (::stat(link.constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Signal 0 only tests for the process, and EPERM means that it exists under another user. The
// number must be positive, as kill() takes 0 and negative numbers for process groups.
bool isRunning(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

PortUser userOf(pid_t pid) {
    return PortUser{pid, programName(pid)};
}

} // namespace

QString PortUser::describe() const {
    const QString number = QStringLiteral("process %1").arg(pid);
    return program.isEmpty() ? number : program + QStringLiteral(", ") + number;
}

std::optional<PortUser> findOpener(dev_t rdev) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<PortUser> user;
    while (const dirent* entry = ::readdir(proc)) {
        bool numeric = false;
        const pid_t pid = QByteArray(entry->d_name).toInt(&numeric);
        if (!numeric || pid <= 0 || pid == ::getpid())
            continue;
        // Processes whose descriptors cannot be looked at count as not having the device, since
        // nothing ties them to it; findLiveLockFile() decides the other way.
        if (hasDeviceOpen(pid, rdev).value_or(false)) {
            user = userOf(pid);
            break;
        }
    }
    ::closedir(proc);
    return user;
}

std::optional<PortUser> findLockHolder(dev_t dev, ino_t ino) {
    // The lock of a port handed on by the parent is held through this process's descriptor too.
    if (isHeldPortNode(dev, ino))
        return std::nullopt;
    // Lines such as "3: FLOCK  ADVISORY  WRITE 1234 00:18:3 0 EOF"; a waiter's line has "->".
    const QByteArray locks = readSmall(QStringLiteral("/proc/locks"), 1 << 20);
    // Written as the kernel writes it, numbers in hex and inode in decimal: major 0, minor 24,
    // inode 3 gives "00:18:3".
    const QByteArray node = QStringLiteral("%1:%2:%3")
                                .arg(major(dev), 2, 16, QLatin1Char('0'))
                                .arg(minor(dev), 2, 16, QLatin1Char('0'))
                                .arg(ino)
                                .toLatin1();
    for (const QByteArray& line : locks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != node)
            continue;
        const pid_t pid = fields[4].toInt();
        // A flock outlives its taker while a child keeps the descriptor. The line then bears the
        // number of an ended process and the search goes on.
        if (pid != ::getpid() && isRunning(pid))
            return userOf(pid);
    }
    return std::nullopt;
}

std::optional<LockFileOwner> findLiveLockFile(const QString& canonicalPath, dev_t rdev) {
    // "/dev/ttyUSB0" gives "ttyUSB0" and "/dev/pts/3" gives "pts_3", as a slash cannot stand in a
    // file name.
    QString name = canonicalPath;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    else
        name = QFileInfo(name).fileName();
    QStringList seen;
    for (const char* folder : {"/run/lock", "/var/lock", "/var/lock/lockdev", "/tmp"}) {
        // Resolved first, so that /var/lock is not searched again where it is a link to /run/lock.
        // A folder that does not exist resolves to an empty path.
        const QString dir = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
        if (dir.isEmpty() || seen.contains(dir))
            continue;
        seen << dir;
        const QString path = dir + QStringLiteral("/LCK..") + name;
        // The process number leads the file, as text (older programs pad it with blanks).
        const QByteArray text = readSmall(path, 128).trimmed();
        qsizetype digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        // Text after the number is ignored: "1234 name" gives 1234. A missing file or one without
        // leading digits gives 0 and is skipped below.
        const pid_t pid = text.left(digits).toInt();
        if (pid <= 0 || pid == ::getpid() || !isRunning(pid))
            continue;
        // Unknown counts as yes here: the file already names this process for this device, so only
        // a definite no overrules it.
        if (!hasDeviceOpen(pid, rdev).value_or(true))
            continue;
        return LockFileOwner{path, userOf(pid)};
    }
    return std::nullopt;
}

} // namespace flash
