/*
 * Renders the runs of many units as text: a block of live lines on a terminal, whole lines cut
 * from raw output, and the table, record and exit status at the end. LineRelay collects a stream's
 * bytes and hands finished lines or pieces to its callback, with a timer for text that stays
 * unfinished. UnitDisplay prints lines above the block by erasing and redrawing it, which works
 * only while drawn_ equals the number of block lines right above the cursor. The remaining
 * functions work on finished results and keep no state.
 */
#include "cli/UnitScreen.h"

#include "cli/ConsoleView.h"
#include "cli/MultiRun.h"
#include "cli/RunLog.h"
#include "core/Messages.h"

#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace flash::cli {

// Trimming comes before the replacement, so a final line break leaves no separator behind:
// "a\nb\n" gives "a / b".
QString oneLine(const QString& text) {
    QString line = withLineFeeds(text).trimmed();
    line.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return ConsoleView::escapeText(line);
}

namespace {

const QChar kEllipsis(0x2026);

// The first `n` characters of `text`, one less when the cut would split a surrogate pair.
QString leftWhole(const QString& text, qsizetype n) {
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(std::max<qsizetype>(n, 0));
}

// The last `n` characters of `text`, one less when the cut would split a surrogate pair.
QString rightWhole(const QString& text, qsizetype n) {
    if (n > 0 && n < text.size() && text.at(text.size() - n).isLowSurrogate())
        --n;
    return text.right(std::max<qsizetype>(n, 0));
}

} // namespace

QString shortenedInTheMiddle(const QString& text, int length) {
    if (text.size() <= length)
        return text;
    if (length <= 1)
        return length == 1 ? QString(kEllipsis) : QString();
    // One character goes to the ellipsis and a quarter of the rest to the start: length 20 keeps 4
    // characters, "…" and the last 15.
    const int kept = length - 1;
    const int head = kept / 4;
    return leftWhole(text, head) + kEllipsis + rightWhole(text, kept - head);
}

QString liveLineText(const LiveLine& line, int columns) {
    // At 40 columns room is 39; a state of 7 characters makes rest 9 long, and with the opening
    // bracket taken off 29 are left for the label. labelRoom may turn negative, which the
    // kMinLabel floor below absorbs.
    const qsizetype room = std::max(columns - 1, 1);
    const QString rest = QStringLiteral("] ") + line.state +
                         (line.tail.isEmpty() ? QString() : QStringLiteral(" | ") + line.tail);
    QString label = line.label;
    const qsizetype labelRoom = room - 1 - rest.size();
    if (label.size() > labelRoom)
        label = shortenedInTheMiddle(label, int(std::max<qsizetype>(labelRoom, kMinLabel)));
    const QString text = QLatin1Char('[') + label + rest;
    if (text.size() <= room)
        return text;
    // Reached when the label at its floor still leaves the line too long. The ellipsis takes the
    // last place, so the result has at most room characters.
    return leftWhole(text, room - 1) + kEllipsis;
}

UnitDisplay::UnitDisplay(int units)
    : tty_(::isatty(STDOUT_FILENO) == 1), errTty_(::isatty(STDERR_FILENO) == 1), lines_(units) {}

void UnitDisplay::print(FILE* f, const QByteArray& line) {
    // The block is touched only if the line lands on the same terminal: with standard error sent
    // to a file, its lines leave the block alone.
    const bool onScreen = tty_ && shown_ && (f == stdout || errTty_);
    if (onScreen)
        clearBlock();
    writeBytes(f, line + '\n');
    if (onScreen)
        drawBlock();
}

// `unit` is an index into lines_ and must be below the count given to the constructor. An
// unchanged line costs no output; before show() a change is only stored.
void UnitDisplay::setLine(int unit, const LiveLine& line) {
    if (lines_[unit] == line)
        return;
    lines_[unit] = line;
    if (!tty_ || !shown_)
        return;
    // Moves up without erasing, since drawBlock() overwrites each line and clears what is left of
    // the old one. The test matters: terminals take a count of 0 as 1 and would climb into the
    // text above.
    if (drawn_ > 0)
        writeBytes(stdout, QByteArray("\x1b[") + QByteArray::number(drawn_) + "A\r");
    drawn_ = 0;
    drawBlock();
}

void UnitDisplay::show() {
    shown_ = true;
    if (tty_)
        drawBlock();
}

// Belongs after the last print() and setLine(): shown_ stays set, so either could draw the block
// again.
void UnitDisplay::finish() {
    if (tty_)
        clearBlock();
}

void UnitDisplay::clearBlock() {
    // The cursor rests on the line below the block. With 3 units it goes up 3 lines to the first
    // column, then everything from there down is erased.
    if (drawn_ > 0)
        writeBytes(stdout, QByteArray("\x1b[") + QByteArray::number(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
}

void UnitDisplay::drawBlock() {
    // A line wider than the terminal would wrap and the cursor could not find the block's
    // start again.
    winsize size{};
    const int columns =
        ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    QByteArray block;
    for (const LiveLine& line : lines_)
        block += liveLineText(line, columns).toLocal8Bit() + "\x1b[K\n";
    writeBytes(stdout, block);
    drawn_ = static_cast<int>(lines_.size());
}

LineRelay::LineRelay(std::function<void(const QByteArray&)> show) : show_(std::move(show)) {
    wait_.setSingleShot(true);
    wait_.setInterval(kPieceWaitMs);
    // The connection captures `this` and ends with wait_, a member, so it cannot outlive the
    // relay. The timeout needs a running event loop in this thread.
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
    // An ended ASCII line of 10000 bytes without backslashes comes out as 4096, 4096 and 1808. The
    // comparison is strict so that pieceLength() has a byte after the cut to look at.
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
    // pending_ is emptied and partShown_ set before the callback runs. If only the line feed
    // arrives later, partShown_ keeps it from showing an empty line.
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
    // A UTF-8 character has at most three continuation bytes, hence three steps. With a two-byte
    // character at 4095 and 4096 and a limit of 4096, the cut moves to 4095.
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
    // A cut at 0 would make showPieces() loop without advancing, so the full piece is taken
    // instead.
    return cut > 0 ? cut : n;
}

void describeEndWithoutResult(UnitResult& r, int signal, int exitCode, bool stopping) {
    const bool stopSignal = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    const bool stopStatus =
        exitCode == 128 + SIGINT || exitCode == 128 + SIGTERM || exitCode == 128 + SIGHUP;
    // Follows the shell's convention: signal 9 gives 137. `exitCode` counts only when `signal` is
    // 0.
    r.exit = signal > 0 ? 128 + signal : exitCode;
    // Both conditions are needed: SIGTERM while nothing is being stopped counts as a crash, and so
    // does SIGKILL during a stop.
    if (stopping && (signal > 0 ? stopSignal : stopStatus)) {
        r.result = QStringLiteral("interrupted");
        r.error = QStringLiteral("Interrupted.");
    } else if (signal > 0) {
        const char* name = sigabbrev_np(signal);
        r.result = QStringLiteral("crashed");
        r.error = QStringLiteral("killed by signal %1 (SIG%2, %3)")
                      .arg(signal)
                      .arg(QString::fromLatin1(name ? name : "?"),
                           QString::fromLocal8Bit(::strsignal(signal)));
    } else {
        r.result = exitCode == 2 ? QStringLiteral("usage error") : QStringLiteral("failed");
        r.error = QStringLiteral("ended with status %1 without a result").arg(exitCode);
    }
}

QByteArray resultRecordOfEnd(const UnitResult& r, int uploads, int signal) {
    QJsonObject fields{{QStringLiteral("result"), r.result},   {QStringLiteral("exit"), r.exit},
                       {QStringLiteral("uploads"), uploads},   {QStringLiteral("bytes"), r.bytes},
                       {QStringLiteral("seconds"), r.seconds}, {QStringLiteral("error"), r.error}};
    // The field is left out for a process that exited by itself, so its presence marks a death by
    // signal.
    if (signal > 0)
        fields.insert(QStringLiteral("signal"), signal);
    return LogFile::recordLine(r.device, QStringLiteral("result"), fields);
}

QString summaryTable(const QList<UnitResult>& units) {
    const QStringList heads{QStringLiteral("PORT"),    QStringLiteral("RESULT"),
                            QStringLiteral("EXIT"),    QStringLiteral("BYTES"),
                            QStringLiteral("SECONDS"), QStringLiteral("FIRST ERROR")};
    QList<QStringList> rows;
    for (const UnitResult& u : units) {
        rows << QStringList{ConsoleView::escapeText(u.name),
                            oneLine(u.result),
                            QString::number(u.exit),
                            QString::number(u.bytes),
                            QString::number(u.seconds, 'f', 1),
                            oneLine(u.error)};
    }
    // Widths start from the heads, so even a table of short or no rows keeps its columns under
    // them.
    QList<qsizetype> widths;
    for (const QString& h : heads)
        widths << h.size();
    for (const QStringList& row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    auto format = [&](const QStringList& row) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            // Numbers right-aligned, texts left; the last column unpadded.
            const bool number = c >= 2 && c <= 4;
            if (c == row.size() - 1)
                line += row[c];
            else
                line +=
                    (number ? row[c].rightJustified(widths[c]) : row[c].leftJustified(widths[c])) +
                    QStringLiteral("  ");
        }
        // An empty last cell would leave the padding of the column before it at the end of the
        // line.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        return line + QLatin1Char('\n');
    };
    QString table = format(heads);
    for (const QStringList& row : rows)
        table += format(row);
    const auto ok =
        std::count_if(units.begin(), units.end(), [](const UnitResult& u) { return u.exit == 0; });
    table += QStringLiteral("%1 of %2 units succeeded.\n").arg(ok).arg(units.size());
    return table;
}

int overallStatus(const QList<UnitResult>& units) {
    // Must come first: all_of is true for an empty list and would report success.
    if (units.isEmpty())
        return 1;
    if (std::all_of(units.begin(), units.end(), [](const UnitResult& u) { return u.exit == 0; }))
        return 0;
    // 3 is passed on only when all units agree; a mix of 0 and 3 falls through to 1.
    if (std::all_of(units.begin(), units.end(), [](const UnitResult& u) { return u.exit == 3; }))
        return 3;
    return 1;
}

} // namespace flash::cli
