/*
 * Prints the loader's events on one stream while keeping track of what the current line holds. A
 * progress bar and the unit's traffic can both leave a line open, so write() closes it through
 * finishLine() before any new text. Upload events reset the progress state, and drawProgress then
 * decides whether a step is worth showing, as a bar on a terminal or as plain lines elsewhere. A
 * port failure is held back until the next message, and a status text in between drops it.
 */
#include "cli/ConsoleView.h"

#include "core/ConsoleText.h"
#include "core/Messages.h"
#include "core/Numbers.h"

#include <QFileInfo>
#include <unistd.h>

namespace flash::cli {

ConsoleView::ConsoleView(FILE* out) : out_(out), tty_(::isatty(fileno(out)) == 1) {}

void ConsoleView::finishLine() {
    endProgressLine();
    if (midTrafficLine_) {
        std::fputc('\n', out_);
        midTrafficLine_ = false;
    }
    std::fflush(out_);
}

// Text is escaped first and its line ends converted after, then it goes out in the local encoding
// with one line end added.
void ConsoleView::write(const QString& text) {
    finishLine();
    // A CR on its own would move the cursor back over what is already on the line.
    const QByteArray bytes = withLineFeeds(escapeText(text)).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ConsoleView::note(const QString& text) {
    write(text);
}

void ConsoleView::setPortFailure(const QString& device, const QString& reason) {
    portFailure_ = device + QStringLiteral(": ") + reason;
}

void ConsoleView::setStatusText(const QString& text) {
    // The reason belongs to the message that follows the failure directly; after a new status it
    // would explain the wrong one.
    portFailure_.clear();
    lastStatus_ = text;
    // A blank status is kept for lastStatus() but prints nothing.
    if (!text.trimmed().isEmpty())
        write(QStringLiteral("Status: ") + text);
}

void ConsoleView::showMessage(const QString& text, MessageKind) {
    // A message box shows a CR as a line break.
    QString shown = withLineFeeds(text);
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    // Further lines are indented by nine spaces, the width of "Message: ".
    write(QStringLiteral("Message: ") +
          shown.replace(QLatin1Char('\n'), QStringLiteral("\n         ")));
    if (!portFailure_.isEmpty()) {
        write(QStringLiteral("         Reason: ") + portFailure_);
        portFailure_.clear();
    }
}

// Answers No without waiting, since nobody may be at the console, and prints the answer so that
// the output shows it.
bool ConsoleView::askYesNo(const QString& caption, const QString& text) {
    write(caption + QStringLiteral(": ") + text + QStringLiteral(" -> No"));
    return false;
}

QByteArray ConsoleView::escapeTraffic(QByteArrayView bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Unsigned, because a byte from 0x80 up could be negative as a char and c >> 4 would then
        // index outside kHex. The byte 0x1B comes out as \x1B.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out.append(ch);
        } else {
            out.append("\\x").append(kHex[c >> 4]).append(kHex[c & 0xF]);
        }
    }
    return out;
}

void ConsoleView::showTraffic(const QByteArray& bytes) {
    endProgressLine();
    if (bytes.isEmpty())
        return;
    // A lone CR would move the cursor back over what is on the line: CR, LF and CR LF each end
    // one line, wherever the deliveries split them.
    QByteArray shown;
    shown.reserve(bytes.size());
    for (const char c : escapeTraffic(bytes)) {
        // Deliveries "A\r" and "\nB" print "A", one line end and "B": the CR was already shown as
        // a line end, so its LF is dropped.
        if (c == '\n' && trafficEndedWithCr_) {
            trafficEndedWithCr_ = false;
            continue;
        }
        trafficEndedWithCr_ = c == '\r';
        shown.append(c == '\r' ? '\n' : c);
    }
    std::fwrite(shown.constData(), 1, static_cast<size_t>(shown.size()), out_);
    // A delivery of nothing but a paired LF shows nothing and leaves the line state as it was.
    if (!shown.isEmpty())
        midTrafficLine_ = !shown.endsWith('\n');
    std::fflush(out_);
}

void ConsoleView::portChanged(const PortFacts& port) {
    lineBytesPerSecond_ = lineBytesPerSecond(port.baud, port.bitsPerCharacter);
}

void ConsoleView::drawProgress(const ProgressFacts& progress) {
    const qint64 total = progress.fileSize;
    const qint64 sent = progress.sentBytes();
    uploadSent_ = sent;
    // An empty file counts as 100, which also avoids a division by zero. The division rounds down:
    // 1999 of 2000 bytes is 99.
    const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    // The text is made only when it is shown: on a terminal when the percentage moves or the
    // rate is due again, otherwise every ten per cent.
    if (tty_) {
        constexpr qint64 kRedrawMs = 250;
        const qint64 now = uploadTime_.elapsed();
        if (percent == lastDrawnPercent_ && now - lastDrawMs_ < kRedrawMs)
            return;
        lastDrawnPercent_ = percent;
        lastDrawMs_ = now;
        // The bar is 30 cells wide: 50 per cent gives 15 marks and 15 dots.
        const int filled = percent * 30 / 100;
        const QString bar = QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
                            QString(30 - filled, QLatin1Char('.')) + QStringLiteral("] ");
        const QString text = progressText(uploadName_, sent, total, now, lineBytesPerSecond_);
        // The CR goes back to the start of the line and ESC [K clears what a longer text before it
        // left behind.
        const QByteArray line = ("\r" + bar + text + QStringLiteral("\x1b[K")).toLocal8Bit();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out_);
        progressLineOpen_ = true;
        std::fflush(out_);
        return;
    }
    // Going from 19 to 20 prints, from 20 to 29 does not. 100 is let through each time, so the end
    // of an upload is shown.
    if (percent / 10 == lastPlainPercent_ / 10 && percent != 100)
        return;
    lastPlainPercent_ = percent;
    write(QStringLiteral("Progress: ") +
          progressText(uploadName_, sent, total, uploadTime_.elapsed(), lineBytesPerSecond_));
}

void ConsoleView::uploadStarted(const UploadFacts& facts) {
    uploadFacts_ = facts;
    uploadRunning_ = true;
}

void ConsoleView::uploadEnded(qint64, bool) {
    uploadRunning_ = false;
}

void ConsoleView::progressShown(const ProgressFacts& progress) {
    progressVisible_ = true;
    uploadTime_.start();
    // -10 / 10 is -1, which differs from 0 / 10, so the first line at 0 per cent is printed. A
    // start value of -1 would divide to 0 and suppress it.
    lastPlainPercent_ = -10;
    lastDrawnPercent_ = -1;
    lastDrawMs_ = 0;
    uploadFile_ = progress.blockName;
    uploadName_ = escapeText(QFileInfo(progress.blockName).fileName());
    uploadSent_ = 0;
    write(QStringLiteral("Uploading %1 (%2 bytes, checksum %3, load address %4)")
              .arg(progress.blockName, QString::number(progress.fileSize),
                   QString::number(progress.checksum, 16).toUpper(), progress.loadAddress));
    drawProgress(progress);
}

void ConsoleView::progressStepped(const ProgressFacts& progress) {
    drawProgress(progress);
}

void ConsoleView::endProgressLine() {
    if (progressLineOpen_) {
        std::fputc('\n', out_);
        progressLineOpen_ = false;
    }
}

void ConsoleView::progressHidden() {
    progressVisible_ = false;
    endProgressLine();
}

} // namespace flash::cli
