/*
 * Prepares a run before any unit starts: shortens port names for display, refuses a device given
 * twice and reads the script into memory. Errors are printed here, and callers get only a false or
 * an exit status.
 */
#include "units/UnitRunOptions.h"

#include "core/ConsoleText.h"
#include "core/ExitStatus.h"
#include "core/NetworkAddress.h"
#include "core/PortMap.h"
#include "core/ScriptSource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>

namespace flash::units {

QString unitName(const QString& port) {
    // "/dev/ttyUSB0" gives "ttyUSB0"; a bare "/dev/" stays as it is, so the name is not cut to
    // nothing.
    return port.startsWith(QLatin1String("/dev/")) && port.size() > 5 ? port.mid(5) : port;
}

bool portsDistinct(const QStringList& ports) {
    QStringList seen;
    for (const QString& given : ports) {
        const QString device = deviceFromOption(given);
        QString key;
        if (const auto address = parseNetworkAddress(device, nullptr)) {
            // One port of a device server, whichever way it is spoken to or spelt.
            key = QStringLiteral("%1:%2").arg(address->host.toLower()).arg(address->port);
        } else {
            // Resolves symbolic links, so a link and the device it points to get the same key. The
            // path is empty when nothing exists there, and the device's own spelling is then
            // compared.
            const QString canonical = QFileInfo(device).canonicalFilePath();
            key = canonical.isEmpty() ? device : canonical;
        }
        if (seen.contains(key)) {
            printLine(stderr, QStringLiteral("flash-loader-cli: --port %1 is a device given before "
                                             "(%2)\nTry 'flash-loader-cli --help'.")
                                  .arg(given, key));
            return false;
        }
        seen << key;
    }
    return true;
}

std::optional<int> readScriptOnce(const QString& script, int stopFd,
                                  const std::function<int()>& stopNoted, QByteArray& text) {
    const ScriptText read = readScriptText(script, stopFd);
    switch (read.outcome) {
    case ScriptText::Outcome::Read:
        text = read.text;
        return std::nullopt;
    case ScriptText::Outcome::Stopped: {
        // Must come before stopNoted(), which would otherwise find no signal yet. SIGINT gives
        // 130; with none noted, SIGTERM is assumed, giving 143.
        QCoreApplication::processEvents(); // the handler notes the signal
        printLine(stderr, QStringLiteral("Interrupted."));
        const int sig = stopNoted();
        return 128 + (sig ? sig : SIGTERM);
    }
    case ScriptText::Outcome::Failed:
        break;
    }
    printLine(
        stderr,
        QStringLiteral("flash-loader-cli: cannot read the script %1: %2.").arg(script, read.error));
    return kFailed;
}

} // namespace flash::units
