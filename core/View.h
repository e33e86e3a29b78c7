#pragma once
// What the engine needs of the screen. The window implements it with widgets, the console
// runner by printing, and tests by recording.

#include <QByteArray>
#include <QString>

namespace flash {

class ProgressModel;

// What an upload is about, as its header line announces it.
struct UploadFacts {
    QByteArray path; // the file's name as the script gave it
    QString file;    // that name as shown
    qint64 size = 0;
    quint32 checksum = 0;
    QString address;
    QString version;
};

// The port the engine uses now: its COM number (0: none), its device, its rate and the bits one
// character takes on its line (start, data, parity and stop bits).
struct PortFacts {
    int comNumber = 0;
    QString device;
    int baud = 0;
    int bitsPerCharacter = 10;
};

class LoaderView {
public:
    virtual ~LoaderView() = default;

    // The status line (a single text; " " clears it).
    virtual void setStatusText(const QString& text) = 0;
    // A modal message with an OK button; returns when the operator has dismissed it.
    virtual void showMessage(const QString& text) = 0;
    // A modal question owned by the main window with Yes and No; true for Yes.
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
    virtual void setComNumberLabel(const QString& text) = 0;
    virtual void setComBaudLabel(const QString& text) = 0;
    // The script button and the hidden upload button.
    virtual void setScriptButtonsEnabled(bool enabled) = 0;
    // The "RS232 Config" menu, hidden while an upload sends its blocks.
    virtual void setConfigMenuVisible(bool visible) = 0;
    virtual void setBusyCursor(bool busy) = 0;
    // The progress window: shown filled, stepped once per block, hidden.
    virtual void progressShown(const ProgressModel& progress) = 0;
    virtual void progressStepped(const ProgressModel& progress) = 0;
    virtual void progressHidden() = 0;
    // An upload holds the line from its start to its end; `sentBytes` of the file went out,
    // `complete` when all of them did.
    virtual void uploadStarted(const UploadFacts& facts) { (void)facts; }
    virtual void uploadEnded(qint64 sentBytes, bool complete) {
        (void)sentBytes;
        (void)complete;
    }
    // A question to the unit (_QC) got its reply: `command` as sent, `reply` as it came, `kept`
    // what _CE and _CS compare (the reply without its line ends).
    virtual void replyReceived(const QByteArray& command, const QByteArray& reply,
                               const QByteArray& kept) {
        (void)command;
        (void)reply;
        (void)kept;
    }
    // The port was chosen, found or closed for good, or its rate changed.
    virtual void portChanged(const PortFacts& port) { (void)port; }
    // Keyboard focus to the terminal pane.
    virtual void focusTerminal() = 0;
    // An operation that talks to the unit began (true) or the last one ended (false); the
    // window locks its port and rate items meanwhile.
    virtual void operationChanged(bool running) { (void)running; }
};

} // namespace flash
