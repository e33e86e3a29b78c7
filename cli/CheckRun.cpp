/*
 * Collects the findings of each script, prints them as they come and turns their counts into an
 * exit status. checkOne chooses how a script reaches the checker: by its name, or as text already
 * read together with the folder to check it against. runCheck then tallies by severity over all
 * scripts, so one failing script decides the status of the whole run.
 */
#include "cli/CheckRun.h"

#include "core/ConsoleText.h"
#include "core/ScriptSource.h"
#include "script/ScriptChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace flash::cli {

namespace {

QString counted(int n, const char* one) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(one)).arg(n == 1 ? "" : "s");
}

// A script named through a descriptor (/dev/stdin < s.sld) is a regular file whose folder is
// not the script's: the runner leaves the working directory where it is, and so does the check.
QList<check::Diagnostic> checkOne(const QString& script) {
    // Ordinary paths and streamed scripts go to the checker by name; only a regular file behind a
    // descriptor is read here.
    if (!namesADescriptor(script) || isStreamedScript(script))
        return check::checkScriptFile(script);
    QFile file(script);
    if (!file.open(QIODevice::ReadOnly) || QFileInfo(script).isDir())
        return check::checkScriptFile(script);
    const QByteArray text = file.readAll();
    // readAll() returns what it got even when reading fails, so only error() tells a broken read
    // from a short or empty script.
    if (file.error() != QFileDevice::NoError) {
        return {{check::Severity::Error, 0, 0,
                 QStringLiteral("cannot read the script: %1").arg(file.errorString())}};
    }
    return check::checkScript(text, QDir::currentPath());
}

} // namespace

int runCheck(const QStringList& scripts, bool warningsAreErrors) {
    int errors = 0;
    int warnings = 0;
    int notes = 0;
    for (const QString& script : scripts) {
        for (const check::Diagnostic& d : checkOne(script)) {
            printLine(stdout, check::formatDiagnostic(script, d));
            switch (d.severity) {
            case check::Severity::Error:
                ++errors;
                break;
            case check::Severity::Warning:
                ++warnings;
                break;
            case check::Severity::Note:
                ++notes;
                break;
            }
        }
    }
    // Flushed before the count is written, so that the findings come first when both streams go to
    // the same place.
    std::fflush(stdout);
    // Notes never fail a check. Two warnings and no error give 0, or 1 with warningsAreErrors, and
    // only then does the summary add its remark in brackets.
    const bool failed = errors > 0 || (warningsAreErrors && warnings > 0);
    printLine(stderr, QStringLiteral("flash-loader-cli: %1 checked: %2, %3, %4%5")
                          .arg(counted(static_cast<int>(scripts.size()), "script"),
                               counted(errors, "error"), counted(warnings, "warning"),
                               counted(notes, "note"),
                               warningsAreErrors && warnings > 0 && errors == 0
                                   ? QStringLiteral(" (warnings count as errors)")
                                   : QString()));
    std::fflush(stderr);
    return failed ? 1 : 0;
}

} // namespace flash::cli
