/*
 * Keeps a block of live lines at the bottom of a terminal while other output is printed above it.
 * Once show() has run, a line that goes to the screen makes print() erase the block, write the
 * line and draw the block again, while setLine() redraws the block over itself. Both rely on
 * drawn_, the rows the block takes up, and on the cursor resting just below them. Off a terminal
 * no block is drawn.
 */
#include "units/UnitDisplay.h"

#include "core/ConsoleText.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace flash::units {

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
    const int kept = length - 1;
    // A quarter goes to the start and the rest to the end: a length of 20 keeps 4 characters, the
    // "…" and the last 15. Below a length of 5 the start gets nothing.
    const int head = kept / 4;
    return leftWhole(text, head) + kEllipsis + rightWhole(text, kept - head);
}

QString liveLineText(const LiveLine& line, int columns) {
    const qsizetype room = std::max(columns - 1, 1);
    const QString rest = QStringLiteral("] ") + line.state +
                         (line.tail.isEmpty() ? QString() : QStringLiteral(" | ") + line.tail);
    QString label = line.label;
    const qsizetype labelRoom = room - 1 - rest.size();
    // A label of up to kMinLabel characters passes through whole even when labelRoom is smaller or
    // negative; the cut at the end of the line then makes up the difference.
    if (label.size() > labelRoom)
        label = shortenedInTheMiddle(label, int(std::max<qsizetype>(labelRoom, kMinLabel)));
    const QString text = QLatin1Char('[') + label + rest;
    if (text.size() <= room)
        return text;
    return leftWhole(text, room - 1) + kEllipsis;
}

QByteArray UnitDisplay::prefix(const QString& label) {
    return "[" + label.toLocal8Bit() + "] ";
}

UnitDisplay::UnitDisplay(int units)
    : tty_(::isatty(STDOUT_FILENO) == 1), errTty_(::isatty(STDERR_FILENO) == 1), lines_(units) {}

void UnitDisplay::print(FILE* f, const QByteArray& line) {
    // Standard error sent elsewhere than a terminal leaves the block undisturbed, so it needs no
    // redraw.
    const bool onScreen = tty_ && shown_ && (f == stdout || errTty_);
    if (onScreen)
        clearBlock();
    writeBytes(f, line + '\n');
    if (onScreen)
        drawBlock();
}

void UnitDisplay::printOutput(const QByteArray& prefix, bool standardError,
                              const QByteArray& line) {
    if (tty_ && !standardError && line.startsWith("Progress: "))
        return;
    print(standardError ? stderr : stdout, prefix + line);
}

void UnitDisplay::setLine(int unit, const LiveLine& line) {
    if (lines_[unit] == line)
        return;
    lines_[unit] = line;
    if (!tty_ || !shown_)
        return;
    // Goes up to the block's first row without erasing: the number of lines never changes, so
    // drawBlock() writes over every old row and clears what is left of each.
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

void UnitDisplay::finish() {
    if (tty_)
        clearBlock();
}

void UnitDisplay::clearBlock() {
    if (drawn_ > 0)
        writeBytes(stdout, QByteArray("\x1b[") + QByteArray::number(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
}

void UnitDisplay::drawBlock() {
    // A line wider than the terminal would wrap and the cursor could not find the block's
    // start again.
    winsize size{};
    // Falls back to 80 columns when the terminal gives no usable width.
    const int columns =
        ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
    QByteArray block;
    for (const LiveLine& line : lines_)
        block += liveLineText(line, columns).toLocal8Bit() + "\x1b[K\n";
    writeBytes(stdout, block);
    drawn_ = static_cast<int>(lines_.size());
}

} // namespace flash::units
