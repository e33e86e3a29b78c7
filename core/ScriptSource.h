#pragma once
// Where the console runner's script comes from: a file it reads as it runs, or a stream (a
// pipe, a FIFO, a process substitution, /dev/stdin) that it reads whole before the unit is
// touched; and the folder that relative file names in the script count from.

#include <QByteArray>
#include <QString>

namespace flash {

// True when the name reaches its file through one of the process's open descriptors
// (/dev/stdin, /dev/fd/N, /proc/self/fd/N): the folder of such a name is not the script's.
bool namesADescriptor(const QString& path);

// True when the script is read as a stream: it exists and is no regular file or folder.
bool isStreamedScript(const QString& path);

// The folder relative names of the script count from: a regular file's own folder when it is
// named by its path; else (a stream, a name of a descriptor) the working directory.
QString scriptFolder(const QString& path);

struct ScriptText {
    enum class Outcome { Read, Stopped, Failed };
    Outcome outcome = Outcome::Failed;
    bool opened = false; // false: it could not be opened (error says why)
    QByteArray text;
    QString error; // why it failed, as the system says or "longer than N bytes"
};

// The name of the environment variable that tells a unit's process of a run of many units that
// its parent hands it the script's text on standard input.
inline constexpr char kScriptOnStdinVariable[] = "FLASHLOADER_SCRIPT_ON_STDIN";

// Reads the script whole, up to the size the loader accepts from a stream. The wait for more
// text ends early, with Stopped, once `stopFd` is readable (-1: no stop is watched); a FIFO
// without a writer yet waits for one the same way.
ScriptText readScriptText(const QString& path, int stopFd);

} // namespace flash
