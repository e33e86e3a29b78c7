#include "units/LineRelay.h"

#include <algorithm>

namespace flash::units {

LineRelay::LineRelay(std::function<void(const QByteArray&)> show) : show_(std::move(show)) {
    wait_.setSingleShot(true);
    wait_.setInterval(kPieceWaitMs);
    QObject::connect(&wait_, &QTimer::timeout, [this] { flush(); });
}

void LineRelay::add(const QByteArray& bytes) {
    pending_ += bytes;
    qsizetype start = 0;
    // Whole lines, a long one in pieces as well.
    for (qsizetype end; (end = pending_.indexOf('\n', start)) >= 0; start = end + 1)
        start = showPieces(start, end, true);
    // The rest of a line that has not ended: its full pieces now, ...
    start = showPieces(start, pending_.size(), false);
    pending_.remove(0, start);
    // ... the rest once it has waited long enough.
    if (pending_.isEmpty())
        wait_.stop();
    else if (!wait_.isActive())
        wait_.start();
}

qsizetype LineRelay::showPieces(qsizetype start, qsizetype end, bool ended) {
    while (end - start > kPieceBytes) {
        const qsizetype n =
            pieceLength(QByteArrayView(pending_).sliced(start, end - start), kPieceBytes);
        show_(pending_.mid(start, n));
        start += n;
        partShown_ = true;
    }
    if (ended) {
        // The end of a line whose text has all been shown adds no empty line.
        if (end > start || !partShown_)
            show_(pending_.mid(start, end - start));
        partShown_ = false;
        start = end;
    } else if (end - start == kPieceBytes) {
        show_(pending_.mid(start, end - start));
        partShown_ = true;
        start = end;
    }
    return start;
}

void LineRelay::flush() {
    wait_.stop();
    if (pending_.isEmpty())
        return;
    const QByteArray rest = pending_;
    pending_.clear();
    partShown_ = true;
    show_(rest);
}

qsizetype LineRelay::pieceLength(QByteArrayView line, qsizetype limit) {
    qsizetype n = std::min(line.size(), limit);
    if (n == line.size())
        return n;
    // Back to the start of a UTF-8 character that the cut would split...
    qsizetype cut = n;
    for (int i = 0; i < 3 && cut > 0 && (static_cast<uchar>(line[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    if ((static_cast<uchar>(line[cut]) & 0xC0) == 0x80)
        cut = n; // not UTF-8: the bytes are cut where they are
    // ...and to the start of an escape the cut would split.
    for (qsizetype i = cut - 1; i >= 0 && i > cut - 4; --i) {
        if (line[i] == '\\') {
            cut = i;
            break;
        }
    }
    return cut > 0 ? cut : n;
}

} // namespace flash::units
