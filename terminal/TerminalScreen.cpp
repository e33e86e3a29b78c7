/*
 * Turns a stream of bytes into a fixed grid of characters with a cursor. feed() handles the
 * control bytes itself and passes the rest to put(), which wraps through lineFeed() when the row
 * is full. Rows are reached through rowData(), since their place in memory shifts with each
 * scroll.
 */
#include "terminal/TerminalScreen.h"

#include <algorithm>

namespace flash {

TerminalScreen::TerminalScreen() {
    // Needed because the cell array has no initial value of its own.
    clear();
}

void TerminalScreen::clear() {
    cells_.fill(kBlank);
    top_ = 0;
    cursorRow_ = 0;
    cursorColumn_ = 0;
}

char* TerminalScreen::rowData(int row) {
    // With top_ at 3, screen row 15 lies in slot 18 % 16 = 2.
    return cells_.data() + ((top_ + row) % kRows) * kColumns;
}

const char* TerminalScreen::rowData(int row) const {
    return cells_.data() + ((top_ + row) % kRows) * kColumns;
}

void TerminalScreen::lineFeed() {
    if (cursorRow_ < kRows - 1) {
        ++cursorRow_;
        return;
    }
    // Scroll: the top row drops out and its slot becomes the blank bottom row.
    top_ = (top_ + 1) % kRows;
    std::fill_n(rowData(kRows - 1), kColumns, kBlank);
}

void TerminalScreen::put(char c) {
    if (cursorColumn_ >= kColumns) {
        cursorColumn_ = 0;
        lineFeed();
    }
    rowData(cursorRow_)[cursorColumn_] = c;
    ++cursorColumn_;
}

void TerminalScreen::feed(QByteArrayView bytes) {
    for (const char c : bytes) {
        switch (c) {
        case 7:
            ++bellCount_;
            break;
        case 8:
            if (cursorColumn_ > 0)
                --cursorColumn_;
            break;
        case 9:
            // From column 10 this gives (10 / 8 + 1) * 8 = 16; from column 75 it would give 80, so
            // it is held at 79.
            if (cursorColumn_ < kColumns)
                cursorColumn_ = std::min((cursorColumn_ / kTabWidth + 1) * kTabWidth, kColumns - 1);
            break;
        case 10:
            lineFeed();
            break;
        case 13:
            cursorColumn_ = 0;
            break;
        default:
            put(c);
            break;
        }
    }
}

QByteArray TerminalScreen::rowBytes(int row) const {
    if (row < 0 || row >= kRows)
        return {};
    return QByteArray(rowData(row), kColumns);
}

QString TerminalScreen::rowText(int row) const {
    if (row < 0 || row >= kRows)
        return {};
    const char* data = rowData(row);
    int length = kColumns;
    while (length > 0 && data[length - 1] == kBlank)
        --length;
    return QString::fromLatin1(data, length);
}

QStringList TerminalScreen::lines() const {
    QStringList result;
    result.reserve(kRows);
    for (int row = 0; row < kRows; ++row)
        result.append(rowText(row));
    return result;
}

} // namespace flash
