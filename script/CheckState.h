#pragma once
// The script checker's state while it reads a script, shared by its parts: the reading of the
// lines (ScriptChecker.cpp), the commands (CommandCheck.cpp) and the upload steps (LoadCheck.cpp).

#include "script/LoadChain.h"
#include "script/ScriptChecker.h"
#include "script/ScriptSyntax.h"

#include <QByteArray>
#include <optional>

namespace flash::check {

// A text of the script for a message, decoded in the locale's encoding.
QString shown(QByteArrayView bytes);
// The keyword of a command line (its first three characters) for a message.
QString keywordText(QByteArrayView line);

struct ScriptChecker::State {
    QString folder;
    syntax::LineScanner scanner;
    qint64 line = 1;
    qint64 column = 0; // bytes of the current line read so far
    // The command line being read, as the reader stores it, and the column of each character.
    QByteArray stored;
    QList<qint64> columns;
    bool overlong = false;
    // A byte 0x1A ended the text; what follows it is not read.
    bool ended = false;
    qint64 endLine = 0;
    qint64 endColumn = 0;
    bool textAfterEnd = false;
    // The line of an _FI that always runs; 0 while there is none.
    qint64 finishedAt = 0;
    bool afterFinishNoted = false;
    // The upload steps as far as the lines so far may have taken them (a step behind a
    // comparison may or may not have run).
    chain::Steps steps;
    // The upload file named last, and the one whose checksum the _LA that counts took, each
    // with its line; nothing while a comparison leaves it open which it is.
    struct Named {
        QByteArray name;
        qint64 line = 0;
        // The file can be uploaded (an _LF of a file that cannot names it all the same).
        bool usable = true;
        bool operator==(const Named&) const = default;
    };
    std::optional<Named> file;
    std::optional<Named> summed;
    // The last upload step that always ran, and its line; 0 while there is none.
    QByteArray lastStep;
    qint64 lastStepLine = 0;
    // The last step that always ran and was refused, and its line; 0 once a step is taken.
    QByteArray refusedStep;
    qint64 refusedLine = 0;
    QList<Diagnostic> found;

    void report(Severity severity, qint64 column, const QString& text) {
        found.append({severity, line, column, text});
    }
    // The column of the character at `index` of the stored line (its end for the end).
    qint64 columnAt(qsizetype index) const {
        if (columns.isEmpty())
            return column > 0 ? column : 1;
        if (index < columns.size())
            return columns[index];
        return columns.last() + 1;
    }

    void take(char ch);
    void endCommandLine();
    // One command, at `offset` of the stored line; `conditional` for the rest of a _CE or _CS
    // line, which runs only on a match.
    void checkCommand(QByteArrayView text, qsizetype offset, bool conditional);
    void checkQuoted(QByteArrayView text, qsizetype offset);
    // The rules of single commands: an unknown one, _DY, _LP, and _CE or _CS with the command
    // that runs on a match.
    void checkUnknown(QByteArrayView text, qsizetype offset);
    void checkPause(QByteArrayView text, qsizetype offset);
    void checkUploadPause(QByteArrayView text, qsizetype offset);
    void checkComparison(QByteArrayView text, qsizetype offset);
    // _SL: a control line that the runner cannot take apart fails the script there.
    void checkControlLine(QByteArrayView text, qsizetype offset);
    // The upload steps _LF, _LA, _LV and _LD (LoadCheck.cpp).
    void checkStep(syntax::Keyword step, QByteArrayView text, qsizetype offset, bool conditional);
    // Whether the line names a file that can be uploaded (its findings are reported).
    bool checkUploadFile(QByteArrayView text, qsizetype offset);
    // What the runner makes of the argument of _LA or _LV (its findings are reported).
    chain::Outcome checkArgument(syntax::Keyword step, QByteArrayView text, qsizetype offset);
    void checkSummedFile(qint64 column);
    // The path of an upload file named in the script, in the script's folder when relative.
    QByteArray pathOf(QByteArrayView name) const;
};

} // namespace flash::check
