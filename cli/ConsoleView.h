#pragma once
// The console runner's view: status texts and messages are printed, a message box is
// acknowledged at once, and an upload shows a progress bar on a terminal (plain progress lines
// otherwise).

#include "core/LoaderView.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <cstdio>

namespace flash::cli {

class ConsoleView : public LoaderView {
public:
    explicit ConsoleView(FILE* out = stdout);

    void setStatusText(const QString& text) override;
    void showMessage(const QString& text, MessageKind kind) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    void progressShown(const ProgressFacts& progress) override;
    void progressStepped(const ProgressFacts& progress) override;
    void progressHidden() override;
    void uploadStarted(const UploadFacts& facts) override;
    void uploadEnded(qint64 sentBytes, bool complete) override;
    // The port's rate and framing: the most the line carries, which no rate shown exceeds.
    void portChanged(const PortFacts& port) override;

    // What the unit sent, made safe for a terminal. A CR LF pair ends one line, also when its
    // two bytes arrive in separate deliveries.
    void showTraffic(const QByteArray& bytes);
    void note(const QString& text);
    // Ends an open progress or traffic line, so that the next text starts on a line of its own.
    void finishLine();
    // The system's reason why opening a port failed: printed under the message that follows.
    void setPortFailure(const QString& device, const QString& reason);

    QString lastStatus() const { return lastStatus_; }
    // The last upload shown: its file and the bytes sent of it when the bar last moved.
    QString uploadFile() const { return uploadFile_; }
    qint64 uploadSent() const { return uploadSent_; }
    // Whether an upload holds the line now, and the facts of the last one that began.
    bool uploadRunning() const { return uploadRunning_; }
    const UploadFacts& uploadFacts() const { return uploadFacts_; }
    // Whether the progress bar is shown now.
    bool progressVisible() const { return progressVisible_; }

    // Control characters other than CR, LF and TAB (and bytes that are not printable text)
    // written as \xNN, so that a unit cannot drive the user's terminal (escapeText() does it
    // for text).
    static QByteArray escapeTraffic(QByteArrayView bytes);

private:
    void write(const QString& text);
    void endProgressLine();
    void drawProgress(const ProgressFacts& progress);

    FILE* out_;
    bool tty_ = false;
    bool progressLineOpen_ = false;
    bool midTrafficLine_ = false;
    // The unit's last byte was a CR, already shown as a line end: a LF that follows is its pair,
    // also when a status text was printed between the two.
    bool trafficEndedWithCr_ = false;
    QString portFailure_;
    QString uploadFile_;
    // The file's name as the progress text shows it, made once per upload.
    QString uploadName_;
    qint64 uploadSent_ = 0;
    int lastPlainPercent_ = -1;
    int lastDrawnPercent_ = -1;
    qint64 lastDrawMs_ = 0;
    double lineBytesPerSecond_ = 0;
    QString lastStatus_;
    QElapsedTimer uploadTime_;
    UploadFacts uploadFacts_;
    bool uploadRunning_ = false;
    bool progressVisible_ = false;
};

} // namespace flash::cli
