#pragma once
// A unit's output stream as lines to show.

#include <QByteArray>
#include <QByteArrayView>
#include <QTimer>
#include <functional>

namespace flash::units {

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

} // namespace flash::units
