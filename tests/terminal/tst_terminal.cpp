// The terminal pane: the teletype screen and the widget typing to and showing a unit on a
// pseudo-terminal.

#include "terminal/TerminalScreen.h"
#include "terminal/TerminalWidget.h"

#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

using flash::TerminalScreen;
using flash::TerminalWidget;

namespace {

// Returns a QByteArray even for a count of one, so that + with a string literal joins bytes
// instead of moving a pointer.
QByteArray repeated(char c, int count) {
    return QByteArray(count, c);
}

// Each byte becomes the character with the same value, so NUL and bytes above 0x7f survive and the
// text has one character per byte.
QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// Everything the pane emitted as typed, in order.
class TypedBytes {
public:
    // The connection lives as long as the terminal, but the lambda holds a pointer to this object.
    // The recorder must therefore stay at its address, uncopied and unmoved, and no key may be
    // typed once it is gone.
    explicit TypedBytes(TerminalWidget& terminal) {
        QObject::connect(&terminal, &TerminalWidget::keyTyped, &terminal,
                         [this](char key) { bytes_ += key; });
    }
    QByteArray bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// The pane in a window next to another focusable widget.
struct Pane {
    // Adding the widgets to the window's layout makes the window their parent, so it deletes both
    // and the raw pointers own nothing. The terminal goes in first, which puts the line edit after
    // it in the tab order that tabMovesFocus follows.
    Pane() {
        auto* layout = new QVBoxLayout(&window);
        terminal = new TerminalWidget;
        edit = new QLineEdit;
        layout->addWidget(terminal);
        layout->addWidget(edit);
    }
    QWidget window;
    TerminalWidget* terminal = nullptr;
    QLineEdit* edit = nullptr;
};

// Pixels of the image that are not the background: their count, and whether all of them have
// exactly the given colour.
std::pair<int, bool> inkPixels(const QImage& image, const QColor& background, const QColor& ink) {
    int count = 0;
    // Stays true when no pixel differs from the background, so callers that expect ink must check
    // the count as well.
    bool allInk = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // QColor::rgb() is opaque, so the pixel's alpha is forced to 0xff and only red, green
            // and blue decide the comparison.
            const QRgb pixel = image.pixel(x, y) | 0xff000000;
            if (pixel == background.rgb())
                continue;
            ++count;
            allInk = allInk && pixel == ink.rgb();
        }
    }
    return {count, allInk};
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a slot once per row of the
// slot with the same name plus _data.
class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void teletype_data();
    void teletype();
    void floodKeepsTheFixedScreen();
    void clearBlanksAndHomes();

    void defaultLook();
    void paintsInThePaneColours();
    void allColumnsReachable();
    void typedKeys_data();
    void typedKeys();
    void textGoesOutAsLatin1();
    void receivedBytesAppear();
    void tabMovesFocus();
};

// A cursor column of 80 is one past the last cell: the row is full, and the wrap waits until
// another character arrives.
void TestTerminal::teletype_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("rows"); // the top rows; the others are blank
    QTest::addColumn<int>("cursorRow");
    QTest::addColumn<int>("cursorColumn");
    QTest::addColumn<int>("bells");

    const QString full = latin1(repeated('a', 80));

    QTest::newRow("text") << QByteArray("hello") << QStringList{"hello"} << 0 << 5 << 0;
    QTest::newRow("CR LF") << QByteArray("ab\r\ncd") << QStringList{"ab", "cd"} << 1 << 2 << 0;
    // "ab" leaves the cursor at column 2 and LF only changes the row, so "cd" lands in columns 2
    // and 3 and the cursor ends at 4.
    QTest::newRow("LF keeps the column")
        << QByteArray("ab\ncd") << QStringList{"ab", "  cd"} << 1 << 4 << 0;
    QTest::newRow("CR overwrites") << QByteArray("abc\rX") << QStringList{"Xbc"} << 0 << 1 << 0;
    QTest::newRow("BS moves left without erasing")
        << QByteArray("abc\b\b") << QStringList{"abc"} << 0 << 1 << 0;
    QTest::newRow("BS then a character overwrites")
        << QByteArray("abc\bX") << QStringList{"abX"} << 0 << 3 << 0;
    QTest::newRow("BS at column 0 stays") << QByteArray("\b\bX") << QStringList{"X"} << 0 << 1 << 0;
    QTest::newRow("BS does not go back a row")
        << QByteArray("ab\r\n\bX") << QStringList{"ab", "X"} << 1 << 1 << 0;
    // Tab stops are eight columns apart: the cursor jumps from 0 to 8, X fills that cell, and the
    // cursor ends at 9.
    QTest::newRow("TAB from column 0")
        << QByteArray("\tX") << QStringList{"        X"} << 0 << 9 << 0;
    QTest::newRow("TAB from a stop goes to the next")
        << QByteArray("abcdefgh\tX") << QStringList{"abcdefgh        X"} << 0 << 17 << 0;
    QTest::newRow("TAB just before a stop")
        << QByteArray("abcdefg\tX") << QStringList{"abcdefg X"} << 0 << 9 << 0;
    // Column 75 is past the last stop, 72, so the tab moves to column 79 instead of wrapping.
    // Columns 75 to 78 stay blank, X takes 79 and the cursor ends at 80.
    QTest::newRow("TAB after the last stop goes to column 79")
        << repeated('a', 75) + "\tX" << QStringList{latin1(repeated('a', 75)) + "    X"} << 0 << 80
        << 0;
    QTest::newRow("TAB at column 79 stays")
        << repeated('a', 79) + "\t\tX" << QStringList{latin1(repeated('a', 79)) + "X"} << 0 << 80
        << 0;
    QTest::newRow("BEL draws nothing") << QByteArray("a\ab\a") << QStringList{"ab"} << 0 << 2 << 2;
    QTest::newRow("ESC is a character")
        << QByteArray("\x1b[2J") << QStringList{QStringLiteral("\x1b[2J")} << 0 << 4 << 0;
    // The length is given because the first byte is NUL, which would otherwise end the literal at
    // once.
    QTest::newRow("other controls are characters")
        << QByteArray("\x00\x0c\x7f\xe9", 4)
        << QStringList{latin1(QByteArray("\x00\x0c\x7f\xe9", 4))} << 0 << 4 << 0;
    QTest::newRow("80 characters stay on the row")
        << repeated('a', 80) << QStringList{full} << 0 << 80 << 0;
    QTest::newRow("the 81st character wraps")
        << repeated('a', 80) + "b" << QStringList{full, "b"} << 1 << 1 << 0;
    // After 80 characters the cursor is still on row 0. CR takes it to column 0 there and LF moves
    // down one row, so no empty row appears between the two lines.
    QTest::newRow("a full line and CR LF take one row")
        << repeated('a', 80) + "\r\nb" << QStringList{full, "b"} << 1 << 1 << 0;
    // From column 80, BS steps to 79, which is the cell of the last 'a', and X replaces it.
    QTest::newRow("BS past the end goes back to column 79")
        << repeated('a', 80) + "\bX" << QStringList{latin1(repeated('a', 79)) + "X"} << 0 << 80
        << 0;
    QTest::newRow("CR past the end returns on the same row")
        << repeated('a', 80) + "\rX" << QStringList{"X" + latin1(repeated('a', 79))} << 0 << 1 << 0;

    QByteArray seventeenLines;
    QStringList lastSixteen;
    for (int i = 0; i <= 16; ++i) {
        seventeenLines += "line " + QByteArray::number(i) + (i < 16 ? "\r\n" : "");
        if (i > 0)
            lastSixteen << QStringLiteral("line %1").arg(i);
    }
    QTest::newRow("scrolling at row 16") << seventeenLines << lastSixteen << 15 << 7 << 0;

    // Fifteen LFs reach row 15 without scrolling and the 80 letters fill it. The "b" then wraps
    // and scrolls once, which lifts the full row to 14, below fourteen blank ones.
    QStringList wrappedAtBottom(14, QString());
    wrappedAtBottom << full << "b";
    QTest::newRow("wrapping on the last row scrolls")
        << repeated('\n', 15) + repeated('a', 80) + "b" << wrappedAtBottom << 15 << 1 << 0;
    // The first fifteen LFs reach row 15 and the sixteenth scrolls "top" off the screen. The
    // column stays at 3 throughout, where "top" left it.
    QTest::newRow("LF on the last row scrolls")
        << "top" + repeated('\n', 16) << QStringList{} << 15 << 3 << 0;
}

void TestTerminal::teletype() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, rows);
    QFETCH(int, cursorRow);
    QFETCH(int, cursorColumn);
    QFETCH(int, bells);

    TerminalScreen screen;
    screen.feed(input);

    // The list comparison also compares lengths, so the expected rows are padded to the full
    // screen height.
    QStringList expected = rows;
    while (expected.size() < TerminalScreen::kRows)
        expected << QString();
    QCOMPARE(screen.lines(), expected);
    QCOMPARE(screen.cursorRow(), cursorRow);
    QCOMPARE(screen.cursorColumn(), cursorColumn);
    QCOMPARE(screen.bellCount(), bells);

    // Fed one byte at a time, the screen ends the same.
    TerminalScreen byByte;
    // The view points at the loop variable, which lives only for this pass. std::as_const keeps
    // the loop from detaching the shared byte array.
    for (const char c : std::as_const(input))
        byByte.feed(QByteArrayView(&c, 1));
    QCOMPARE(byByte.lines(), expected);
    QCOMPARE(byByte.cursorColumn(), cursorColumn);
}

void TestTerminal::floodKeepsTheFixedScreen() {
    // About 10 MB of numbered lines, some longer than a row, delivered in port-sized blocks.
    QByteArray flood;
    // A line takes at most 8 + 100 + 2 = 110 bytes, so the extra 256 bytes hold the one that
    // crosses 10 MiB without a reallocation.
    flood.reserve(10 * 1024 * 1024 + 256);
    int line = 0;
    while (flood.size() < 10 * 1024 * 1024) {
        flood += QByteArray::number(line).rightJustified(8, '0');
        // Every third line is 8 + 100 = 108 characters long and wraps onto a second row; the
        // others have 48 and fit on one.
        flood += repeated(line % 3 == 0 ? 'w' : 's', line % 3 == 0 ? 100 : 40);
        flood += "\r\n";
        ++line;
    }
    TerminalScreen screen;
    // Blocks of 4096 bytes cut the lines at arbitrary places, so a line can be split between two
    // feeds. The last block is shortened because sliced() must stay within the data.
    for (qsizetype at = 0; at < flood.size(); at += 4096)
        screen.feed(QByteArrayView(flood).sliced(at, std::min<qsizetype>(4096, flood.size() - at)));

    QCOMPARE(screen.rows(), 16);
    QCOMPARE(screen.columns(), 80);
    QCOMPARE(screen.lines().size(), 16);
    for (int row = 0; row < 16; ++row)
        QCOMPARE(screen.rowBytes(row).size(), 80);
    // The 16 x 80 cells take 1280 bytes at one byte each. The limit of 2560 leaves room for the
    // cursor and other state, but not for a long history inside the object.
    static_assert(sizeof(TerminalScreen) < 2 * 16 * 80);

    // The screen shows the end of the flood: the last text row is the last line, the cursor
    // stands at the start of the blank bottom row.
    QCOMPARE(screen.cursorRow(), 15);
    QCOMPARE(screen.cursorColumn(), 0);
    QCOMPARE(screen.rowText(15), QString());
    // The counter was advanced after the last append, so the last number written is one less.
    const int last = line - 1;
    const QString lastText = QString::number(last).rightJustified(8, '0');
    // A short last line stands on row 14. One whose number is divisible by 3 fills two rows, so
    // its number is at the start of row 13.
    QVERIFY2(screen.rowText(14).startsWith(lastText) || screen.rowText(13).startsWith(lastText),
             qPrintable(screen.lines().join('\n')));
}

// The screen has two rows of text and a cursor away from home before the clear. The character fed
// afterwards shows that new text really starts at the top left.
void TestTerminal::clearBlanksAndHomes() {
    TerminalScreen screen;
    screen.feed("one\r\ntwo\a");
    screen.clear();
    QCOMPARE(screen.lines(), QStringList(16, QString()));
    QCOMPARE(screen.cursorRow(), 0);
    QCOMPARE(screen.cursorColumn(), 0);
    screen.feed("x");
    QCOMPARE(screen.rowText(0), QStringLiteral("x"));
}

void TestTerminal::defaultLook() {
    TerminalWidget terminal;
    QCOMPARE(terminal.backgroundColor(), QColor(0, 0, 0));
    QCOMPARE(terminal.textColor(), QColor(192, 192, 192));
    const QFont font = terminal.terminalFont();
    QCOMPARE(font.pixelSize(), 12);
    // QFont::family() returns the family that was asked for, not the one the system substitutes,
    // so this holds on machines without the font.
    QCOMPARE(font.family(), QStringLiteral("Courier New"));
    QVERIFY(!font.bold());
    QVERIFY(!font.italic());
    QCOMPARE(terminal.focusPolicy(), Qt::StrongFocus);
}

void TestTerminal::paintsInThePaneColours() {
    TerminalWidget terminal;
    terminal.resize(497, 273);
    // Without antialiasing every inked pixel has exactly the text colour.
    QFont font = terminal.terminalFont();
    // Antialiased glyph edges would blend text and background colours, and the exact comparison in
    // inkPixels would fail.
    font.setStyleStrategy(QFont::NoAntialias);
    terminal.setTerminalFont(font);
    // The screen without the scroll bar along its bottom edge.
    auto shot = [&terminal] {
        // grab() renders the widget without its being shown. For the same reason the bar is asked
        // isVisibleTo(), as isVisible() is false for a child of a hidden parent. Cropping at the
        // bar's top keeps its pixels from counting as ink.
        const QImage image = terminal.grab().toImage();
        const QScrollBar* bar = terminal.horizontalScrollBar();
        return bar->isVisibleTo(&terminal) ? image.copy(0, 0, image.width(), bar->y()) : image;
    };

    const auto blank = inkPixels(shot(), Qt::black, QColor(192, 192, 192));
    QCOMPARE(blank.first, 0);

    terminal.feed("MMMM####");
    const auto silver = inkPixels(shot(), Qt::black, QColor(192, 192, 192));
    QVERIFY(silver.first > 0);
    QVERIFY(silver.second);

    // The new colour applies to what is already on screen.
    terminal.setTextColor(Qt::red);
    const auto red = inkPixels(shot(), Qt::black, Qt::red);
    // An equal count means that the same glyph pixels were repainted, with only their colour
    // changed.
    QCOMPARE(red.first, silver.first);
    QVERIFY(red.second);

    terminal.setBackgroundColor(Qt::blue);
    QCOMPARE(terminal.backgroundColor(), QColor(Qt::blue));
    // The ink is now measured against blue, so any pixel left black would raise the count and
    // break the colour check.
    const auto onBlue = inkPixels(shot(), Qt::blue, Qt::red);
    QCOMPARE(onBlue.first, silver.first);
    QVERIFY(onBlue.second);
}

// All 80 columns are reachable: a font too wide for the pane brings a scroll bar whose range
// covers the last column, and text arriving at the right end scrolls it into view; a font that
// fits needs none.
void TestTerminal::allColumnsReachable() {
    TerminalWidget terminal;
    terminal.resize(497, 273);
    QFont wide = terminal.terminalFont();
    wide.setPixelSize(16);
    terminal.setTerminalFont(wide);
    QScrollBar* bar = terminal.horizontalScrollBar();
    QVERIFY(terminal.contentWidth() > terminal.width());
    QVERIFY(bar->isVisibleTo(&terminal));
    QCOMPARE(bar->geometry().bottom(), terminal.height() - 1);
    // At the largest offset the right edge of the content meets the right edge of the pane.
    // Content 800 pixels wide in this 497-pixel pane, for example, would need a maximum of 303.
    QCOMPARE(bar->maximum() + terminal.width(), terminal.contentWidth());
    // A bar that took focus on a click would draw the typed keys away from the pane.
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
    QCOMPARE(terminal.horizontalOffset(), 0);

    // Seventy-nine characters put the cursor on column 79, the last cell, so following the cursor
    // means scrolling to the right end. The check below allows two pixels of slack.
    terminal.feed(QByteArray(79, 'x'));
    QVERIFY(terminal.horizontalOffset() > 0);
    QCOMPARE(terminal.horizontalOffset() + terminal.width() >= terminal.contentWidth() - 2, true);
    // CR moves the cursor to column 0, and the view follows it back to the left edge.
    terminal.feed("\r");
    QCOMPARE(terminal.horizontalOffset(), 0);

    QFont narrow = wide;
    narrow.setPixelSize(6);
    terminal.setTerminalFont(narrow);
    QVERIFY(terminal.contentWidth() <= terminal.width());
    QVERIFY(!bar->isVisibleTo(&terminal));
    QCOMPARE(terminal.horizontalOffset(), 0);
}

void TestTerminal::typedKeys_data() {
    QTest::addColumn<QTestEventList>("keys");
    QTest::addColumn<QByteArray>("sent");

    QTestEventList text;
    text.addKeyClicks("ab");
    text.addKeyClick(Qt::Key_Return);
    QTest::newRow("text and Return") << text << QByteArray("ab\r");

    QTestEventList enter;
    enter.addKeyClick(Qt::Key_Enter, Qt::KeypadModifier);
    QTest::newRow("keypad Enter") << enter << QByteArray("\r");

    QTestEventList backspace;
    backspace.addKeyClick(Qt::Key_Backspace);
    QTest::newRow("Backspace") << backspace << QByteArray("\b");

    QTestEventList control;
    // Ctrl with a letter sends the letter's position in the alphabet: C is 3, and Z is 26, or
    // 0x1a.
    control.addKeyClick(Qt::Key_C, Qt::ControlModifier);
    control.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
    QTest::newRow("Ctrl+letter") << control << QByteArray("\x03\x1a");

    QTestEventList escape;
    escape.addKeyClick(Qt::Key_Escape);
    QTest::newRow("Escape") << escape << QByteArray("\x1b");

    QTestEventList navigation;
    navigation.addKeyClick(Qt::Key_Tab);
    navigation.addKeyClick(Qt::Key_Backtab, Qt::ShiftModifier);
    navigation.addKeyClick(Qt::Key_Left);
    navigation.addKeyClick(Qt::Key_Right);
    navigation.addKeyClick(Qt::Key_Up);
    navigation.addKeyClick(Qt::Key_Down);
    QTest::newRow("Tab and arrows are not sent") << navigation << QByteArray();
}

void TestTerminal::typedKeys() {
    QFETCH(QTestEventList, keys);
    QFETCH(QByteArray, sent);

    Pane pane;
    TypedBytes typed(*pane.terminal);
    pane.window.show();

    // The events go straight to the terminal, whichever widget has focus. The closing 'z'
    // therefore arrives even after Tab has moved the focus, and it proves that keys are still
    // recorded when the row expects nothing else.
    keys.simulate(pane.terminal);
    QTest::keyClick(pane.terminal, 'z');
    QCOMPARE(typed.bytes(), sent + "z");
    // No local echo.
    QCOMPARE(pane.terminal->screen().lines(), QStringList(16, QString()));
}

void TestTerminal::textGoesOutAsLatin1() {
    TerminalWidget terminal;
    TypedBytes typed(terminal);

    // A Latin-1 letter is its byte; a character outside Latin-1 has no byte and is dropped.
    QTest::sendKeyEvent(QTest::Click, &terminal, Qt::Key_Eacute, QStringLiteral("\u00e9"),
                        Qt::NoModifier);
    // The euro sign is U+20AC, above the Latin-1 limit of U+00FF. It must vanish without a
    // substitute such as '?', so only 0xe9 and the 'z' are expected.
    QTest::sendKeyEvent(QTest::Click, &terminal, Qt::Key_unknown, QStringLiteral("\u20ac"),
                        Qt::NoModifier);
    QTest::keyClick(&terminal, 'z');
    QCOMPARE(typed.bytes(), QByteArray("\xe9z"));
}

void TestTerminal::receivedBytesAppear() {
    TerminalWidget terminal;
    QSignalSpy bells(&terminal, &TerminalWidget::bell);

    terminal.showReceived("Loader ready\r\n>");
    QCOMPARE(terminal.screen().rowText(1), QStringLiteral(">"));
    QCOMPARE(terminal.screen().rowText(0), QStringLiteral("Loader ready"));

    // BEL gives one bell signal and leaves both the text and the cursor where they were.
    terminal.showReceived("\a");
    QCOMPARE(bells.count(), 1);
    QCOMPARE(terminal.screen().rowText(1), QStringLiteral(">"));
    QCOMPARE(terminal.screen().cursorRow(), 1);
}

void TestTerminal::tabMovesFocus() {
    Pane pane;
    pane.window.show();
    // A widget gets keyboard focus only in an active window, and the window system activates it
    // asynchronously. Hence the wait before setFocus() and the polling checks after it.
    pane.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    pane.terminal->setFocus();
    QTRY_VERIFY(pane.terminal->hasFocus());

    QTest::keyClick(pane.terminal, Qt::Key_Tab);
    QTRY_VERIFY(pane.edit->hasFocus());
}

// Widgets need a QApplication, which this main creates. The moc output is included below because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
