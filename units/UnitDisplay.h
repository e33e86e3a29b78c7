#pragma once
// What a run of many units and a station show: every unit's lines with its name in front, one
// live line per unit on a terminal.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>

namespace flash::units {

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

    // What goes in front of each line of a unit's output: "[label] ".
    static QByteArray prefix(const QString& label);

    bool tty() const { return tty_; }
    void print(FILE* f, const QByteArray& line);
    // Shows a line of a unit's output with the unit's prefix. On a terminal its progress lines
    // are left out: the unit's live line shows the upload.
    void printOutput(const QByteArray& prefix, bool standardError, const QByteArray& line);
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

} // namespace flash::units
