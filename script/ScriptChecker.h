#pragma once
// Checks a script without running it: reads it with the reader's line rules, takes each command
// line apart with the interpreter's argument rules and reports what would go wrong or be
// ignored when it runs. No port, no unit; only the upload files named by _LF are looked at.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <memory>

namespace flash::check {

enum class Severity { Error, Warning, Note };

struct Diagnostic {
    Severity severity = Severity::Error;
    // Counted from 1: the line as the reader counts them (a line feed ends a line), and the byte
    // of that line where the offending text starts. 0 and 0 for the file as a whole.
    qint64 line = 0;
    qint64 column = 0;
    QString text;

    bool operator==(const Diagnostic&) const = default;
};

// "error", "warning" or "note".
QString severityName(Severity severity);

// FILE:LINE:COLUMN: SEVERITY: TEXT, or FILE: SEVERITY: TEXT for the file as a whole.
QString formatDiagnostic(const QString& file, const Diagnostic& diagnostic);

// Checks a script's text given in pieces, in order; the pieces may split it anywhere.
class ScriptChecker {
public:
    // Relative upload file names (_LF) are looked up in `folder`, as the script runs with its
    // folder as the working directory.
    explicit ScriptChecker(const QString& folder);
    ~ScriptChecker();
    ScriptChecker(const ScriptChecker&) = delete;
    ScriptChecker& operator=(const ScriptChecker&) = delete;

    void feed(QByteArrayView bytes);
    // The end of the text; returns every finding, in the order of the file.
    QList<Diagnostic> finish();

private:
    struct State;
    std::unique_ptr<State> d_;
};

// The whole text at once.
QList<Diagnostic> checkScript(QByteArrayView text, const QString& folder);

// Reads the file and checks it. A file that cannot be read gives one error for the file as a
// whole. Relative upload file names are looked up in the script's folder (for a script that is
// no regular file, such as a pipe, in the working directory, where the runner leaves it).
QList<Diagnostic> checkScriptFile(const QString& path);

} // namespace flash::check
