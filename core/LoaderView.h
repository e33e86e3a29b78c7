#pragma once
// What the engine tells the screen, in the engine's words: what happened, never which widget
// to change. The window decides its buttons, menus, cursor, labels and focus from these events,
// the console runner prints them, and tests record them.

#include "core/Limits.h"

#include <QByteArray>
#include <QString>
#include <algorithm>

namespace flash {

// What the upload is about, as its header line announces it.
struct UploadFacts {
    QByteArray path; // the file's name as the script gave it
    QString file;    // that name as shown
    qint64 size = 0;
    quint32 checksum = 0;
    QString address;
    QString version;
};

// What became of the port: a port is being tried or the line's rate or framing changed
// (Changed); it is the port in use from now on, the unit answered on it or it was chosen or
// opened (InUse); the operator chose none (NoneChosen).
enum class PortUse { Changed, InUse, NoneChosen };

// The port the engine uses now: its COM number (0: none), its device, its rate and the bits one
// character takes on its line (start, data, parity and stop bits).
struct PortFacts {
    int comNumber = 0;
    QString device;
    int baud = 0;
    int bitsPerCharacter = 10;
    PortUse use = PortUse::Changed;
};

// Where an upload's blocks stand, as numbers and texts: each view formats only what it shows.
struct ProgressFacts {
    QString blockName;   // the path of the file being uploaded
    QString loadAddress; // the load address text, unchanged
    qint64 fileSize = 0; // bytes
    quint32 checksum = 0;
    int maximum = 100; // the blocks to send (at least 1)
    int position = 0;  // the blocks sent

    // The bytes sent so far: one block per step, at most the file's size.
    qint64 sentBytes() const {
        return std::min<qint64>(static_cast<qint64>(position) * kBlockSize, fileSize);
    }
};

// The port's status lights: CTS and DCD as the modem lines stand, RXD and TXD lit for a moment
// on each reception and transmission; all unlit while the port is closed.
struct LightFacts {
    bool cts = false;
    bool dcd = false;
    bool rxd = false;
    bool txd = false;
    bool operator==(const LightFacts&) const = default;
};

// An error message is the loader's own (counted: the console runner fails on any); information
// is a script's own text (_DM).
enum class MessageKind { Error, Information };

class LoaderView {
public:
    virtual ~LoaderView() = default;

    // The status line (a single text; " " clears it).
    virtual void setStatusText(const QString& text) = 0;
    // A modal message with an OK button; returns when the operator has dismissed it.
    virtual void showMessage(const QString& text, MessageKind kind) = 0;
    // A modal question owned by the main window with Yes and No; true for Yes.
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;

    // The port was tried, chosen, found or closed for good, or its rate or framing changed.
    virtual void portChanged(const PortFacts& port) { (void)port; }
    // The status lights changed.
    virtual void lightsChanged(const LightFacts& lights) { (void)lights; }

    // An operation that talks to the unit began (true) or the last one ended (false): a port,
    // search or rate choice meanwhile is held until it ends.
    virtual void operationChanged(bool running) { (void)running; }
    // The operator waits (true) for a search of the ports or a script they picked, until it
    // ends (false).
    virtual void busyChanged(bool busy) { (void)busy; }
    // Whether the engine is ready for a script (and its upload): not while one runs, nor while
    // no port is in use (none chosen, or nothing answered and none is configured).
    virtual void scriptReadyChanged(bool ready) { (void)ready; }
    // A script the operator picked has ended (the keyboard goes back to the unit).
    virtual void pickedScriptEnded() {}

    // An upload's blocks go out: shown with the file's facts, stepped once per block that left
    // the port, hidden when the last went out or the upload stopped.
    virtual void progressShown(const ProgressFacts& progress) = 0;
    virtual void progressStepped(const ProgressFacts& progress) = 0;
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
    // A script set a control line (_SL): `line` "DTR" or "RTS" with `level` 1 (raised) or 0
    // (dropped) and `ms` the wait after it (0: none), or "BREAK" with `level` -1 and `ms` the
    // length of the break, told when it starts.
    virtual void controlLineSet(const QString& line, int level, qint64 ms) {
        (void)line;
        (void)level;
        (void)ms;
    }
};

} // namespace flash
