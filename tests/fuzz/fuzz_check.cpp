// The script checker over any bytes.
//
// It must not crash; every finding must point into the text (a line that exists before the
// byte 0x1A, a column within that line or just past its end); the same text must give the same
// findings again, also when it arrives in two pieces split anywhere; and an overlong command
// line must be reported exactly when a plain reference built from the reader's written rules
// finds one; and, in a text without comparisons, an _LD must be reported as ignored exactly
// where a plain reference of the upload steps' written order finds that it does not run (as
// the runner runs them: a refused step does not advance the steps).

#include "FuzzCheck.h"

#include "core/Limits.h"
#include "script/ScriptChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <set>

namespace check = flash::check;

namespace {

// A folder with an upload file, so that _LF lines find something now and then.
QString uploadFolder() {
    static QTemporaryDir dir;
    static const bool ready = [] {
        QFile f(dir.filePath(QStringLiteral("a.bin")));
        return f.open(QIODevice::WriteOnly) && f.write("0123456789") == 10;
    }();
    (void)ready;
    return dir.path();
}

// The lengths of the lines up to the byte 0x1A, as the reader counts lines (LF ends one).
QList<qint64> lineLengths(QByteArrayView text) {
    QList<qint64> lengths{0};
    for (const char c : text) {
        if (c == 0x1A)
            break;
        if (c == '\n')
            lengths.append(0);
        else
            ++lengths.last();
    }
    return lengths;
}

// Whether some command line has more than 209 characters: of each line before 0x1A, with its
// CRs removed, the part from its first '_' when no ';' comes before that '_'.
bool hasOverlongLine(QByteArrayView text) {
    const qsizetype end = text.indexOf('\x1a');
    const QByteArray before = (end < 0 ? text : text.first(end)).toByteArray();
    for (QByteArray line : before.split('\n')) {
        line.replace('\r', QByteArray());
        const qsizetype underscore = line.indexOf('_');
        const qsizetype semicolon = line.indexOf(';');
        if (underscore < 0 || (semicolon >= 0 && semicolon < underscore))
            continue;
        if (line.size() - underscore > flash::kMaxCommandLine)
            return true;
    }
    return false;
}

// The argument after the first blank, with the blanks at its start skipped.
QByteArray afterBlank(const QByteArray& command) {
    QByteArray rest = command.mid(command.indexOf(' '));
    while (rest.startsWith(' '))
        rest.remove(0, 1);
    return rest;
}

// Whether an _LF names a file the runner takes: a regular file that opens (the name as the
// loader keeps it, relative names in the folder).
bool usableFile(const QString& folder, const QByteArray& argument) {
    const QByteArray name = argument.left(flash::kMaxUploadPath);
    if (name.isEmpty())
        return false;
    const QString path = name.startsWith('/') ? QFile::decodeName(name)
                                              : folder + QLatin1Char('/') + QFile::decodeName(name);
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// The lines of the _LD commands that do not run, by the written order of the upload steps:
// _LF with a blank after it names the file, and takes it when it can be uploaded; _LA runs
// after a taken file, undoes it and, with a blank, takes the address when it fits and the file
// named last can be uploaded; _LV runs after that, undoes it and, with a blank, takes the
// version when it fits; _LD runs after that and undoes it. Nothing when the text holds an
// overlong command line or a comparison, whose branches the reference does not follow.
std::optional<std::set<qint64>> ignoredUploads(QByteArrayView text, const QString& folder) {
    if (hasOverlongLine(text))
        return std::nullopt;
    const qsizetype end = text.indexOf('\x1a');
    const QByteArray before = (end < 0 ? text : text.first(end)).toByteArray();
    bool file = false;
    bool fileUsable = true;
    bool address = false;
    bool version = false;
    std::set<qint64> ignored;
    qint64 number = 0;
    for (QByteArray line : before.split('\n')) {
        ++number;
        line.replace('\r', QByteArray());
        const qsizetype underscore = line.indexOf('_');
        const qsizetype semicolon = line.indexOf(';');
        if (underscore < 0 || (semicolon >= 0 && semicolon < underscore))
            continue;
        QByteArray command = line.mid(underscore);
        if (const qsizetype nul = command.indexOf('\0'); nul >= 0)
            command.truncate(nul);
        const QByteArray keyword = command.left(3);
        const bool blank = command.contains(' ');
        if (keyword == "_CE" || keyword == "_CS")
            return std::nullopt;
        if (keyword == "_FI")
            break;
        if (keyword == "_LF" && blank) {
            fileUsable = usableFile(folder, afterBlank(command));
            file = file || fileUsable;
        } else if (keyword == "_LA" && file) {
            file = false;
            address = address ||
                      (blank && fileUsable && afterBlank(command).size() <= flash::kMaxLoadAddress);
        } else if (keyword == "_LV" && address) {
            address = false;
            version = version || (blank && afterBlank(command).size() <= flash::kMaxVersion);
        } else if (keyword == "_LD") {
            if (!version)
                ignored.insert(number);
            version = false;
        }
    }
    return ignored;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flash::fuzz::ensureApplication();
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString folder = uploadFolder();

    const QList<check::Diagnostic> found = check::checkScript(text, folder);

    const QList<qint64> lengths = lineLengths(text);
    bool overlongReported = false;
    for (const check::Diagnostic& d : found) {
        FUZZ_CHECK(d.line >= 1 && d.line <= lengths.size(), "line %lld of %lld", (long long)d.line,
                   (long long)lengths.size());
        const qint64 length = lengths[d.line - 1];
        FUZZ_CHECK(d.column >= 1 && d.column <= length + 1, "line %lld: column %lld of %lld",
                   (long long)d.line, (long long)d.column, (long long)length);
        FUZZ_CHECK(!d.text.isEmpty(), "a finding without a text");
        FUZZ_CHECK(d.severity == check::Severity::Error || d.severity == check::Severity::Warning ||
                       d.severity == check::Severity::Note,
                   "severity %d", int(d.severity));
        const QString shown = check::formatDiagnostic(QStringLiteral("s.sld"), d);
        FUZZ_CHECK(shown.startsWith(QStringLiteral("s.sld:%1:%2: ").arg(d.line).arg(d.column)),
                   "format");
        const QString overlong = QStringLiteral("command line longer");
        if (d.severity == check::Severity::Error && d.text.startsWith(overlong))
            overlongReported = true;
    }
    FUZZ_CHECK(overlongReported == hasOverlongLine(text), "overlong line reported %d, expected %d",
               int(overlongReported), int(hasOverlongLine(text)));

    if (const auto expected = ignoredUploads(text, folder)) {
        // An error, or a note after the refused step whose error is told on its own line.
        std::set<qint64> reported;
        for (const check::Diagnostic& d : found) {
            if (d.severity != check::Severity::Warning &&
                d.text.startsWith(QStringLiteral("_LD is ignored")))
                reported.insert(d.line);
        }
        FUZZ_CHECK(reported == *expected, "%zu _LD reported as ignored, %zu expected",
                   reported.size(), expected->size());
    }

    FUZZ_CHECK(check::checkScript(text, folder) == found, "a second check differs");

    // Two pieces, split where the first byte says.
    const qsizetype cut = size ? qsizetype(data[0]) * qsizetype(size) / 256 : 0;
    check::ScriptChecker pieces(folder);
    pieces.feed(text.first(cut));
    pieces.feed(text.sliced(cut));
    FUZZ_CHECK(pieces.finish() == found, "the text in two pieces (cut at %lld) differs",
               (long long)cut);
    return 0;
}
