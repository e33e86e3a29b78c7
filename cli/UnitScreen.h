#pragma once
// What a run of many units shows: every unit's lines with its name in front, one progress line
// per unit on a terminal, and how a unit's run ended.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace flash::cli {

struct UnitResult;

// One line of text for a table cell or a progress line: line breaks become " / ", control
// characters are escaped.
QString oneLine(const QString& text);

// A unit's live line: its name (escaped), what it does, and what follows that (a station's
// tally; may be empty).
struct LiveLine {
    QString label;
    QString state;
    QString tail;

    bool operator==(const LiveLine&) const = default;
};

// A live line as drawn on a terminal `columns` wide: "[label] state | tail" (" | tail" only with
// a tail), in at most columns - 1 characters, so that it never wraps. What the unit does comes
// right after its name and stays in view: a line too long gets its label shortened in the middle
// first (down to kMinLabel characters), then its end cut off, the tail before the state; each
// cut is marked with "…".
inline constexpr int kMinLabel = 20;
QString liveLineText(const LiveLine& line, int columns);
// `text` in at most `length` characters: a longer one keeps its start and, longer, its end (where
// device names tell one unit from another), with "…" between them.
QString shortenedInTheMiddle(const QString& text, int length);

// The lines on screen. On a terminal the last lines are a block with one progress line per
// unit, redrawn in place; every other line is printed above it. Elsewhere lines are printed as
// they come.
class UnitDisplay {
public:
    explicit UnitDisplay(int units);

    bool tty() const { return tty_; }
    void print(FILE* f, const QByteArray& line);
    void setLine(int unit, const LiveLine& line);
    // Draws the block once every unit has its line.
    void show();
    // Removes the block (before the summary).
    void finish();

private:
    void clearBlock();
    void drawBlock();

    bool tty_;
    bool errTty_;
    QList<LiveLine> lines_;
    int drawn_ = 0;
    bool shown_ = false;
};

// One output stream of a unit cut into the lines to show: each line as its end arrives; a line
// that does not end (a unit's traffic without line ends) in pieces of at most kPieceBytes, and
// what is left of it once it has waited kPieceWaitMs. What waits stays that small.
class LineRelay {
public:
    static constexpr qsizetype kPieceBytes = 4096;
    static constexpr int kPieceWaitMs = 1000;

    explicit LineRelay(std::function<void(const QByteArray&)> show);

    // Takes bytes of the stream and shows what is due.
    void add(const QByteArray& bytes);
    // Shows what waits (the stream ended, or it has waited long enough).
    void flush();

    // Where a piece of a line that has not ended is cut: at most `limit` bytes, never inside a
    // UTF-8 character or a \xNN escape.
    static qsizetype pieceLength(QByteArrayView line, qsizetype limit);

private:
    // Shows pending_[start, end) in pieces; the last piece only when the line has `ended` (or
    // the piece is full). Returns where what is not shown begins.
    qsizetype showPieces(qsizetype start, qsizetype end, bool ended);

    QByteArray pending_;
    // A part of the line that has not ended yet is on screen.
    bool partShown_ = false;
    QTimer wait_;
    std::function<void(const QByteArray&)> show_;
};

// The end of a unit's process that left no result record of its own: killed by `signal` (0:
// it exited with `exitCode`). A signal that stops a run (SIGINT, SIGTERM, SIGHUP), or the
// status a run ends with after one, is "interrupted" while the runner is stopping every unit
// (the unit may have got it before it could catch it); any other signal is a crash. Fills
// result, exit and error.
void describeEndWithoutResult(UnitResult& r, int signal, int exitCode, bool stopping);

// The result record the parent writes for a unit's run that left none of its own, in the form of
// a run's own: `r`'s device, result, exit status, bytes, seconds and error, the `uploads` begun,
// and the `signal` that ended the process (none: 0).
QByteArray resultRecordOfEnd(const UnitResult& r, int uploads, int signal);

} // namespace flash::cli
