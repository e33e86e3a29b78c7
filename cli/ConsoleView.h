#pragma once
// The console runner's view: status texts and messages are printed, a message box is
// acknowledged at once, and an upload shows a progress bar on a terminal (plain progress lines
// otherwise).

#include "app/View.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <cstdio>

namespace flash::cli {

class ConsoleView : public LoaderView {
public:
    explicit ConsoleView(FILE* out = stdout);

    void setStatusText(const QString& text) override;
    void showMessage(const QString& text) override;
    bool askYesNo(const QString& caption, const QString& text) override;
    void setComNumberLabel(const QString&) override {}
    void setComBaudLabel(const QString&) override {}
    void setScriptButtonsEnabled(bool) override {}
    void setConfigMenuVisible(bool) override {}
    void setBusyCursor(bool) override {}
    void progressShown(const ProgressModel& progress) override;
    void progressStepped(const ProgressModel& progress) override;
    void progressHidden() override;
    void focusTerminal() override {}

    // What the unit sent, made safe for a terminal.
    void showTraffic(const QByteArray& bytes);
    void note(const QString& text);

    QString lastStatus() const { return lastStatus_; }

    // Control characters other than CR, LF and TAB (and bytes that are not printable text)
    // written as \xNN, so that a unit cannot drive the user's terminal.
    static QByteArray escapeTraffic(QByteArrayView bytes);
    // One progress text: file, bytes sent of total, percentage, rate and time left.
    static QString progressText(const QString& file, qint64 sent, qint64 total, qint64 elapsedMs);

private:
    void write(const QString& text);
    void endProgressLine();
    void drawProgress(const ProgressModel& progress);

    FILE* out_;
    bool tty_ = false;
    bool progressLineOpen_ = false;
    bool midTrafficLine_ = false;
    int lastPlainPercent_ = -1;
    QString lastStatus_;
    QElapsedTimer uploadTime_;
};

} // namespace flash::cli
