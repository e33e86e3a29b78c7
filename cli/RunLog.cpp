/*
 * Stands between the engine and the console: view calls go on to the console first, and most then
 * become a record in the log. Along the way it keeps what later records need: the port in use, the
 * upload's version and byte counts, the last status text and the first error. An upload runs from
 * progressShown through progressStepped to progressHidden, and uploadStarted must precede it for
 * its version to be recorded. finished() comes last, because it closes an upload still open and
 * sums up the run. This state is kept up even when no log is open.
 */
#include "cli/RunLog.h"

#include "cli/ConsoleView.h"
#include "core/Messages.h"

#include <algorithm>

namespace flash::cli {

QString RunLog::port() const {
    // The device last reported by portChanged wins; the one given to setPort serves until then,
    // and again if an empty device is reported.
    return portInUse_.device.isEmpty() ? port_ : portInUse_.device;
}

void RunLog::record(const QString& event, QJsonObject fields) {
    if (!file_.isOpen())
        return;
    // After a failure later records are still attempted; the flag only keeps the callback from
    // being called again.
    if (!file_.writeLine(LogFile::recordLine(port(), event, fields)) && !writeFailureTold_) {
        writeFailureTold_ = true;
        if (onWriteFailure)
            onWriteFailure(file_.error());
    }
}

void RunLog::started(const QString& script) {
    runTime_.start();
    QJsonObject fields;
    if (!script.isEmpty())
        fields.insert(QStringLiteral("script"), script);
    record(QStringLiteral("start"), fields);
}

void RunLog::runnerError(const QString& text) {
    // The earliest error stays, whichever source it came from. It is not recorded here but appears
    // in the result record.
    if (firstError_.isEmpty())
        firstError_ = text;
}

void RunLog::portWarning(const QString& text) {
    record(QStringLiteral("warning"), {{QStringLiteral("text"), text}});
}

int RunLog::finished(int exitStatus) {
    // Checked before the result text is chosen, so that a record lost earlier makes the result
    // read "failed" with exit 1. Other statuses are kept, as they already tell of a failure.
    if (exitStatus == 0 && file_.failed())
        exitStatus = 1;
    // A run stopped during an upload (a signal): the upload ends here, with the bytes sent.
    if (uploading_)
        endUpload(false);
    QString result;
    switch (exitStatus) {
    case 0:
        result = QStringLiteral("ok");
        break;
    case 1:
        result = QStringLiteral("failed");
        break;
    case 2:
        result = QStringLiteral("usage error");
        break;
    case 3:
        result = QStringLiteral("no unit");
        break;
    default:
        // By shell convention a status above 128 is 128 plus the signal number, so 130 (SIGINT)
        // reads "interrupted". Other values without a case of their own, such as 4, read "failed".
        result = exitStatus > 128 ? QStringLiteral("interrupted") : QStringLiteral("failed");
    }
    // A failure without an error message of its own says how the script ended.
    const QString error =
        !firstError_.isEmpty() || exitStatus == 0 ? firstError_ : lastStatus_.trimmed();
    // The totals are read only after an open upload was ended above, so its bytes are included.
    // The timer is invalid if started() was never called, and the seconds are then 0.
    QJsonObject fields{{QStringLiteral("result"), result},
                       {QStringLiteral("exit"), exitStatus},
                       {QStringLiteral("uploads"), uploads_},
                       {QStringLiteral("bytes"), uploadedBytes_},
                       {QStringLiteral("seconds"),
                        runTime_.isValid() ? double(runTime_.elapsed()) / 1000.0 : 0.0}};
    if (!error.isEmpty())
        fields.insert(QStringLiteral("error"), error);
    record(QStringLiteral("result"), fields);
    // Checked again because the write of the result record itself can fail. The log cannot tell of
    // that, so only the returned status does.
    if (exitStatus == 0 && file_.failed())
        exitStatus = 1;
    return exitStatus;
}

void RunLog::setStatusText(const QString& text) {
    console_.setStatusText(text);
    // Kept for finished(), which gives it as the error of a failed run that had no error text.
    lastStatus_ = text;
    record(QStringLiteral("status"), {{QStringLiteral("text"), text}});
}

void RunLog::showMessage(const QString& text, MessageKind kind) {
    console_.showMessage(text, kind);
    // A script's own message (_DM) is no error.
    const bool error = kind == MessageKind::Error;
    // Counted for every error message, while only the earliest error's text is kept.
    if (error)
        ++errorMessages_;
    if (error && firstError_.isEmpty())
        firstError_ = withLineFeeds(text).trimmed();
    record(QStringLiteral("message"),
           {{QStringLiteral("text"), text}, {QStringLiteral("error"), error}});
}

bool RunLog::askYesNo(const QString& caption, const QString& text) {
    // The console is asked first, since the record holds the answer.
    const bool yes = console_.askYesNo(caption, text);
    record(QStringLiteral("question"),
           {{QStringLiteral("text"), caption + QStringLiteral(": ") + text},
            {QStringLiteral("answer"), yes}});
    return yes;
}

void RunLog::portChanged(const PortFacts& port) {
    console_.portChanged(port);
    // From here on records carry this device, and the next upload-begin record takes its baud rate
    // and character bits from it.
    portInUse_ = port;
}

void RunLog::uploadStarted(const UploadFacts& facts) {
    console_.uploadStarted(facts);
    // Held back for the upload-begin record, which progressShown writes.
    uploadVersion_ = facts.version;
}

void RunLog::uploadEnded(qint64 sentBytes, bool complete) {
    // No record is written here: the upload-end record comes from progressHidden or finished().
    console_.uploadEnded(sentBytes, complete);
}

QString RunLog::bytesText(const QByteArray& bytes) {
    QString text;
    qsizetype i = 0;
    // Each round adds one valid run and at most one escaped byte. The bytes 41 FF 42 give A and
    // \xff in the first round and B in the second.
    while (i < bytes.size()) {
        // The longest run of valid UTF-8 from here, then one byte that is not.
        qsizetype end = i;
        while (end < bytes.size()) {
            const uchar c = uchar(bytes[end]);
            // The lead byte's high bits give the length of the sequence: 110 means two bytes, 1110
            // three, 11110 four. A continuation byte cannot start a sequence and gets 0.
            const int length = c < 0x80         ? 1
                               : (c >> 5) == 6  ? 2
                               : (c >> 4) == 14 ? 3
                               : (c >> 3) == 30 ? 4
                                                : 0;
            // The size is tested before the view is made, so a sequence cut off at the end is not
            // read past the buffer; its bytes are escaped one by one. The validity test also turns
            // down overlong forms such as C0 80.
            if (length == 0 || end + length > bytes.size() ||
                !QByteArrayView(bytes.constData() + end, length).isValidUtf8())
                break;
            end += length;
        }
        text += QString::fromUtf8(bytes.constData() + i, end - i);
        if (end < bytes.size())
            text += QStringLiteral("\\x%1").arg(uchar(bytes[end]), 2, 16, QLatin1Char('0'));
        // Steps over the escaped byte. When the run reached the end of the data, this goes one
        // past the size and ends the loop.
        i = end + 1;
    }
    return text;
}

void RunLog::replyReceived(const QByteArray& command, const QByteArray& reply,
                           const QByteArray& kept) {
    console_.replyReceived(command, reply, kept);
    record(QStringLiteral("reply"), {{QStringLiteral("command"), bytesText(command)},
                                     {QStringLiteral("reply"), bytesText(reply)},
                                     {QStringLiteral("kept"), bytesText(kept)}});
}

void RunLog::controlLineSet(const QString& line, int level, qint64 ms) {
    console_.controlLineSet(line, level, ms);
    QJsonObject fields{{QStringLiteral("line"), line}, {QStringLiteral("ms"), ms}};
    // A negative level is left out of the record; the console still gets it.
    if (level >= 0)
        fields.insert(QStringLiteral("level"), level);
    record(QStringLiteral("line"), fields);
}

void RunLog::progressShown(const ProgressFacts& progress) {
    console_.progressShown(progress);
    // The counters of the previous upload are reset here, before the first step is measured
    // against them.
    uploadTime_.start();
    uploadSize_ = progress.fileSize;
    uploadSent_ = 0;
    lastTenth_ = 0;
    uploading_ = true;
    ++uploads_;
    QJsonObject fields{{QStringLiteral("file"), progress.blockName},
                       {QStringLiteral("size"), progress.fileSize},
                       // As the header line gives it.
                       {QStringLiteral("checksum"), QString::number(progress.checksum, 16)},
                       {QStringLiteral("address"), progress.loadAddress},
                       // The line it goes on: its rate and the bits of a character.
                       {QStringLiteral("baud"), portInUse_.baud},
                       {QStringLiteral("bits"), portInUse_.bitsPerCharacter}};
    if (uploadVersion_)
        fields.insert(QStringLiteral("version"), *uploadVersion_);
    record(QStringLiteral("upload-begin"), fields);
}

void RunLog::progressStepped(const ProgressFacts& progress) {
    console_.progressStepped(progress);
    uploadSent_ = progress.sentBytes();
    // With 250 of 1000 bytes sent this is 2, so the records for 10 and 20 percent are written,
    // both with 250 bytes. A size of 0 counts as fully sent, which avoids dividing by zero, and
    // the limit of 10 holds if more bytes are sent than the size.
    const int tenth = uploadSize_ > 0
                          ? static_cast<int>(std::min<qint64>(uploadSent_ * 10 / uploadSize_, 10))
                          : 10;
    // Every tenth crossed has its record, also when one block (of a small file) crosses
    // several: each with the bytes sent when it was crossed.
    while (lastTenth_ < tenth) {
        // The last tenth only rises within an upload, so a step that crosses no new tenth adds no
        // record.
        ++lastTenth_;
        record(QStringLiteral("progress"), {{QStringLiteral("percent"), lastTenth_ * 10},
                                            {QStringLiteral("bytes"), uploadSent_}});
    }
}

void RunLog::progressHidden() {
    console_.progressHidden();
    // Completeness is judged by the byte count of the last step alone, so an empty file counts as
    // complete.
    endUpload(uploadSent_ == uploadSize_);
}

void RunLog::endUpload(bool complete) {
    // Cleared so that finished() does not end the same upload a second time.
    uploading_ = false;
    // Bytes of an upload that was cut short count towards the run's total too.
    uploadedBytes_ += uploadSent_;
    record(QStringLiteral("upload-end"),
           {{QStringLiteral("bytes"), uploadSent_},
            {QStringLiteral("complete"), complete},
            {QStringLiteral("seconds"), double(uploadTime_.elapsed()) / 1000.0}});
}

} // namespace flash::cli
