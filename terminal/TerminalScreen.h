#pragma once
// The terminal pane's screen: 16 rows of 80 characters, written like a plain teletype.
//
// Controls understood: BEL (7) rings the bell (counted, nothing drawn); BS (8) moves the cursor
// one column left, never past column 0, without erasing; TAB (9) moves to the next tab stop
// (every 8 columns, at most column 79); LF (10) moves to the next row, scrolling at the bottom;
// CR (13) returns to column 0. Every other byte, ESC and the other controls included, is a
// character written at the cursor: no escape sequence is interpreted.
//
// Wrapping is deferred: a character written into column 79 leaves the cursor just past the
// end of the row (cursorColumn() == columns()). Only the next character moves to column 0 of
// the next row (scrolling on the last row) before it is written, so a full 80-character line
// followed by CR LF takes one row, not two. While the cursor stands past the end, CR returns to
// column 0, BS goes back to column 79, LF moves down keeping the position and TAB does nothing.
//
// There is no scroll-back: a row leaving the top is gone. The storage is a fixed 16 x 80 array,
// whatever amount of text arrives.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <array>

namespace flash {

class TerminalScreen {
public:
    static constexpr int kRows = 16;
    static constexpr int kColumns = 80;
    static constexpr int kTabWidth = 8;
    static constexpr char kBlank = ' ';

    TerminalScreen();

    int rows() const { return kRows; }
    int columns() const { return kColumns; }

    // Writes the received bytes.
    void feed(QByteArrayView bytes);
    // Blanks every row and puts the cursor home. The bell count is kept.
    void clear();

    // The 80 bytes of a row (0 is the top row); blank cells are spaces.
    QByteArray rowBytes(int row) const;
    // A row as text (each byte as its Latin-1 character), trailing blanks removed.
    QString rowText(int row) const;
    // Every row as text, top to bottom.
    QStringList lines() const;

    int cursorRow() const { return cursorRow_; }
    // 0 to 79, or 80 while the cursor stands past the end of the row (see above).
    int cursorColumn() const { return cursorColumn_; }

    // How many BEL bytes have arrived since the screen was made.
    int bellCount() const { return bellCount_; }

private:
    char* rowData(int row);
    const char* rowData(int row) const;
    void lineFeed();
    void put(char c);

    // Rows are kept as a ring: top_ is the slot of the screen's row 0, so scrolling only moves
    // the index and blanks one row.
    std::array<char, kRows * kColumns> cells_;
    int top_ = 0;
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
    int bellCount_ = 0;
};

} // namespace flash
