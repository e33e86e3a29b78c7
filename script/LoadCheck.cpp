// The checker's rules for the upload steps _LF, _LA, _LV and _LD: the order of the steps is the
// interpreter's own (LoadChain.h); what the checker adds is what it can see without a unit: the
// files, the lengths of the texts, and an _LF of another file before the upload of a checksum.

#include "script/CheckState.h"
#include "script/LoadCommands.h"
#include "transfer/FileFacts.h"

#include <QDir>
#include <limits>
#include <sys/stat.h>

namespace flash::check {

using syntax::Keyword;

namespace {

// The name as the loader keeps it: cut to what its buffer holds.
QByteArray keptName(QByteArrayView name) {
    return name.first(std::min<qsizetype>(name.size(), kMaxUploadPath)).toByteArray();
}

// Whether the two files give the same bytes to an upload: one file under two names, or two
// files of the same size and checksum.
bool sameUpload(const QByteArray& a, const QByteArray& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.constData(), &first) != 0 || ::stat(b.constData(), &second) != 0)
        return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino)
        return true;
    if (first.st_size != second.st_size)
        return false;
    const FileSum sumA = fileSum(a);
    const FileSum sumB = fileSum(b);
    return sumA.opened && sumB.opened && sumA.size == sumB.size && sumA.checksum == sumB.checksum;
}

// Which of the steps before it a step that does not run misses; `last` is the last step that
// ran, and its line (0 for none).
QString ignoredText(Keyword step, const chain::Steps& steps, QByteArrayView last, qint64 lastLine) {
    switch (step) {
    case Keyword::LA:
        return QStringLiteral("_LA is ignored: no _LF before it took a file");
    case Keyword::LV:
        return QStringLiteral("_LV is ignored: no _LA after an _LF before it took a load "
                              "address");
    default: {
        QString missing;
        if (steps.address)
            missing = QStringLiteral("no _LV after the _LA before it");
        else if (steps.file)
            missing = QStringLiteral("no _LA and _LV after the _LF before it");
        else if (lastLine > 0)
            missing = QStringLiteral("the upload steps before it stop at the %1 on line %2")
                          .arg(keywordText(last))
                          .arg(lastLine);
        else
            missing = QStringLiteral("no _LF, _LA and _LV before it");
        return QStringLiteral("_LD is ignored: %1, nothing is uploaded").arg(missing);
    }
    }
}

} // namespace

QByteArray ScriptChecker::State::pathOf(QByteArrayView name) const {
    if (name.startsWith('/'))
        return name.toByteArray();
    QByteArray path = QFile::encodeName(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + name.toByteArray();
}

void ScriptChecker::State::checkStep(Keyword step, QByteArrayView text, qsizetype offset,
                                     bool conditional) {
    const qint64 start = columnAt(offset);
    if (!chain::runs(step, steps)) {
        // After a refused step, whose error is told on its line, the steps that follow are
        // only noted.
        if (refusedLine > 0) {
            report(Severity::Note, start,
                   QStringLiteral("%1 is ignored: the %2 on line %3 before it is refused%4")
                       .arg(keywordText(text), shown(refusedStep))
                       .arg(refusedLine)
                       .arg(step == Keyword::LD ? QStringLiteral(", nothing is uploaded")
                                                : QString()));
        } else {
            report(step == Keyword::LD ? Severity::Error : Severity::Warning, start,
                   ignoredText(step, steps, lastStep, lastStepLine));
        }
        return;
    }
    // What the line does, as the runner will do it: a step whose argument or file is refused
    // (its error is told here) leaves the steps as they were, and so does an _LF without a
    // blank, which does nothing at all.
    const auto argument = syntax::afterFirstBlank(text);
    chain::Outcome outcome = chain::Outcome::Taken;
    switch (step) {
    case Keyword::LF:
        if (!checkUploadFile(text, offset))
            outcome = argument ? chain::Outcome::Refused : chain::Outcome::NoArgument;
        break;
    case Keyword::LD:
        checkSummedFile(start);
        break;
    default:
        outcome = checkArgument(step, text, offset);
        // The address's step takes the checksum of the file named last.
        if (step == Keyword::LA && outcome == chain::Outcome::Taken && file && !file->usable)
            outcome = chain::Outcome::Refused;
        break;
    }
    // The last step that always ran; an _LF without a blank did nothing at all.
    if (!conditional && (step != Keyword::LF || argument)) {
        lastStep = keywordText(text).toLatin1();
        lastStepLine = line;
    }
    if (outcome == chain::Outcome::Taken) {
        refusedLine = 0;
    } else if (outcome == chain::Outcome::Refused && !conditional) {
        refusedStep = lastStep;
        refusedLine = line;
    }

    // What the line leaves: for a step behind a comparison, what it leaves or what was there.
    const chain::Steps taken = chain::after(step, outcome, steps);
    steps = conditional ? chain::eitherOf(steps, taken) : taken;
    auto settle = [conditional](std::optional<Named>& kept, const std::optional<Named>& now) {
        if (!conditional || (kept && now && kept->name == now->name))
            kept = now;
        else
            kept.reset();
    };
    // The runner names the file whether it takes it or not.
    if (step == Keyword::LF && argument)
        settle(file, Named{keptName(*argument), line, outcome == chain::Outcome::Taken});
    else if (step == Keyword::LA && outcome == chain::Outcome::Taken)
        settle(summed, file ? std::optional<Named>(Named{file->name, line}) : std::nullopt);
}

void ScriptChecker::State::checkSummedFile(qint64 column) {
    // The loader sends the file named last, and only while it is still the one whose size and
    // checksum the _LA took.
    if (!file || !summed || file->name == summed->name ||
        sameUpload(pathOf(file->name), pathOf(summed->name)))
        return;
    report(Severity::Error, column,
           QStringLiteral("_LD stops the script: the _LF on line %1 names another file (\"%2\") "
                          "after the _LA on line %3 took the checksum of \"%4\"; nothing is "
                          "uploaded")
               .arg(file->line)
               .arg(displayName(file->name))
               .arg(summed->line)
               .arg(displayName(summed->name)));
}

chain::Outcome ScriptChecker::State::checkArgument(Keyword step, QByteArrayView text,
                                                   qsizetype offset) {
    const auto argument = syntax::afterFirstBlank(text);
    const qint64 at = columnAt(offset + text.size() - (argument ? argument->size() : 0));
    const bool address = step == Keyword::LA;
    const QString keyword = address ? QStringLiteral("_LA") : QStringLiteral("_LV");
    const QString what = address ? QStringLiteral("load address") : QStringLiteral("version text");
    if (!argument) {
        report(Severity::Warning, columnAt(offset),
               QStringLiteral("%1 without a blank and a %2 after it: the upload steps stop here")
                   .arg(keyword, what));
        return chain::Outcome::NoArgument;
    }
    if (address ? !syntax::loadAddressFits(*argument) : !syntax::versionFits(*argument)) {
        report(Severity::Error, at,
               QStringLiteral("%1 of %2 characters: longer than %3, the loader refuses it")
                   .arg(what)
                   .arg(argument->size())
                   .arg(address ? kMaxLoadAddress : kMaxVersion));
        return chain::Outcome::Refused;
    }
    if (argument->isEmpty())
        report(Severity::Warning, at, QStringLiteral("%1 with an empty %2").arg(keyword, what));
    return chain::Outcome::Taken;
}

bool ScriptChecker::State::checkUploadFile(QByteArrayView text, qsizetype offset) {
    const auto argument = syntax::afterFirstBlank(text);
    if (!argument) {
        report(Severity::Warning, columnAt(offset),
               QStringLiteral("_LF without a blank and a file name after it: the line does "
                              "nothing"));
        return false;
    }
    const qsizetype at = offset + text.size() - argument->size();
    if (argument->isEmpty()) {
        report(Severity::Error, columnAt(at), QStringLiteral("_LF without a file name"));
        return false;
    }
    // The name is the bytes of the script, looked for as they stand.
    const QByteArray name = keptName(*argument);
    const QByteArray path = pathOf(name);
    QString problem;
    switch (uploadFileVerdict(path)) {
    case UploadFileVerdict::Usable:
        return true;
    case UploadFileVerdict::CannotOpen: {
        struct stat info {};
        if (::stat(path.constData(), &info) != 0)
            problem = QStringLiteral("does not exist");
        else if (!S_ISREG(info.st_mode))
            problem = QStringLiteral("is not a regular file");
        else
            problem = QStringLiteral("cannot be opened for reading");
        break;
    }
    case UploadFileVerdict::TooLarge:
        problem = QStringLiteral("is larger than %1 bytes (2 GiB - 1)")
                      .arg(std::numeric_limits<qint32>::max());
        break;
    }
    QString where;
    if (path != name)
        where = QStringLiteral(" (looked for as %1)").arg(QDir(folder).filePath(displayName(name)));
    if (name.endsWith(' '))
        where += QStringLiteral(" (the blank at the end of the line is part of the name)");
    report(Severity::Error, columnAt(at),
           QStringLiteral("upload file \"%1\" %2%3: it cannot be uploaded")
               .arg(displayName(name), problem, where));
    return false;
}

} // namespace flash::check
