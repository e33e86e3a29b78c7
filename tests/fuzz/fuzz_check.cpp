// The script checker over any bytes.
//
// It must not crash; every finding must point into the text (a line that exists before the
// byte 0x1A, a column within that line or just past its end); the same text must give the same
// findings again, also when it arrives in two pieces split anywhere; and an overlong command
// line must be reported exactly when a plain reference built from the reader's written rules
// finds one.

#include "FuzzCheck.h"

#include "core/LoaderState.h"
#include "script/ScriptCheck.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <cstdint>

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
