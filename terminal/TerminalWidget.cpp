/*
 * Draws a TerminalScreen as a grid of character cells and turns key presses into bytes. Received
 * bytes go through feed() into the screen, which is then scrolled to the cursor and marked for
 * repainting; paintEvent() later reads the rows back. Keys go the other way, as one keyTyped
 * signal per byte, and never touch the screen. The scroll range, the cursor column and the
 * painting all derive from the cell width, so a new font or widget size has to pass through
 * layoutScrollBar().
 */
#include "terminal/TerminalWidget.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QtMath>

namespace flash {

namespace {

constexpr int kMargin = 2;
constexpr int kCursorHeight = 2;

// What a byte on screen looks like. Controls other than the teletype's own are shown as their
// control pictures (U+2400 onwards; a box where no font has them) and the C1 range as the
// replacement character, so that nothing the unit sends goes unseen.
QChar displayChar(char byte) {
    // Where char is signed, 0x85 would be negative and pass the test for controls below 0x20.
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x20)
        return QChar(0x2400 + b);
    if (b == 0x7f)
        return QChar(0x2421);
    if (b >= 0x80 && b < 0xa0)
        return QChar(0xfffd);
    return QChar(b);
}

// A byte drawn as its own Latin-1 character.
bool isOrdinary(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return (b >= 0x20 && b < 0x7f) || b >= 0xa0;
}

// The byte a control-key chord stands for, 0 for none (Ctrl+@ cannot be sent: 0 means
// "nothing").
char controlByte(int key) {
    // Ctrl+C gives 3 and Ctrl+Z gives 26; the punctuation keys below continue with 27 to 31.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<char>(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_BracketLeft:
        return 27;
    case Qt::Key_Backslash:
        return 28;
    case Qt::Key_BracketRight:
        return 29;
    case Qt::Key_AsciiCircum:
        return 30;
    case Qt::Key_Underscore:
        return 31;
    default:
        return 0;
    }
}

} // namespace

TerminalWidget::TerminalWidget(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt then does not erase the background before painting, so paintEvent() has to fill the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    hscroll_ = new QScrollBar(Qt::Horizontal, this);
    hscroll_->setObjectName(QStringLiteral("TerminalHorizontalScrollBar"));
    // Typing stays with the pane.
    hscroll_->setFocusPolicy(Qt::NoFocus);
    hscroll_->hide();
    connect(hscroll_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    layoutScrollBar();
}

TerminalWidget::~TerminalWidget() = default;

QFont TerminalWidget::defaultFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void TerminalWidget::showReceived(const QByteArray& bytes) {
    feed(bytes);
}

void TerminalWidget::feed(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // Comparing the count before and after means one beep per block: three BELs in one delivery
    // sound once.
    const int bells = screen_.bellCount();
    screen_.feed(bytes);
    // Has to follow the feed, as it reads the cursor's new position.
    showCursorColumn();
    update();
    if (screen_.bellCount() != bells) {
        QApplication::beep();
        emit bell();
    }
}

void TerminalWidget::clear() {
    screen_.clear();
    update();
}

void TerminalWidget::setBackgroundColor(const QColor& colour) {
    if (colour == background_)
        return;
    background_ = colour;
    update();
}

void TerminalWidget::setTextColor(const QColor& colour) {
    if (colour == textColour_)
        return;
    textColour_ = colour;
    update();
}

void TerminalWidget::setTerminalFont(const QFont& font) {
    if (font == font_)
        return;
    font_ = font;
    // The preferred size and the scroll range both depend on the font, so both are renewed before
    // the repaint.
    updateGeometry();
    layoutScrollBar();
    update();
}

qreal TerminalWidget::cellWidth() const {
    return std::max(QFontMetricsF(font_).horizontalAdvance(QLatin1Char('M')), 1.0);
}

int TerminalWidget::contentWidth() const {
    return 2 * kMargin + qCeil(TerminalScreen::kColumns * cellWidth());
}

int TerminalWidget::horizontalOffset() const {
    // isHidden() tells whether the bar itself was hidden. isVisible() would also be false as long
    // as the pane is not on screen.
    return hscroll_->isHidden() ? 0 : hscroll_->value();
}

void TerminalWidget::layoutScrollBar() {
    // With cells 7 pixels wide the content takes 2 * 2 + 560 = 564 pixels; a pane of 500 leaves
    // 64, so the bar runs from 0 to 64 and its end shows the last column.
    const int overflow = contentWidth() - width();
    if (overflow <= 0) {
        hscroll_->setValue(0);
        hscroll_->hide();
        return;
    }
    const int barHeight = hscroll_->sizeHint().height();
    hscroll_->setGeometry(0, height() - barHeight, width(), barHeight);
    hscroll_->setRange(0, overflow);
    hscroll_->setPageStep(width());
    hscroll_->setSingleStep(qCeil(cellWidth()));
    hscroll_->show();
}

void TerminalWidget::showCursorColumn() {
    if (hscroll_->isHidden())
        return;
    const qreal cell = cellWidth();
    // After a full row the cursor column is 80, which has no cell; column 79 is brought into view
    // instead.
    const int column = std::min(screen_.cursorColumn(), TerminalScreen::kColumns - 1);
    const int left = kMargin + qFloor(column * cell);
    const int right = kMargin + qCeil((column + 1) * cell);
    // Moves only as far as needed. With 7-pixel cells and a pane of 500, column 79 ends at 562, so
    // the offset becomes 562 + 2 - 500 = 64; back in column 0 it returns to 0.
    if (left < hscroll_->value())
        hscroll_->setValue(left - kMargin);
    else if (right > hscroll_->value() + width())
        hscroll_->setValue(right + kMargin - width());
}

void TerminalWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScrollBar();
}

QSize TerminalWidget::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // Each row height is rounded up before multiplying, as in painting: 13.6 pixels count as 14,
    // so 16 rows need 228 with the margins.
    return {2 * kMargin +
                qCeil(TerminalScreen::kColumns * metrics.horizontalAdvance(QLatin1Char('M'))),
            2 * kMargin + TerminalScreen::kRows * qCeil(metrics.height())};
}

void TerminalWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), background_);
    // The screen is drawn shifted by the horizontal scroll position.
    const int offset = horizontalOffset();
    // Comes after the background fill, because the exposed rectangle is in widget coordinates and
    // must not be shifted.
    painter.translate(-offset, 0);
    painter.setFont(font_);
    painter.setPen(textColour_);

    // Characters sit in a grid of cells. With a fixed-pitch font a run of ordinary characters
    // is drawn at once; control pictures (which may come from another font) and every
    // character of a proportional font are placed in their own cell.
    const QFontMetricsF metrics(font_);
    const qreal cellWidth = std::max(metrics.horizontalAdvance(QLatin1Char('M')), 1.0);
    const int lineHeight = std::max(qCeil(metrics.height()), 1);
    const qreal ascent = metrics.ascent();
    // A narrow and a wide letter as broad as the M show that a whole run drawn at once stays on
    // the grid.
    const bool fixedPitch = qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('i')), cellWidth) &&
                            qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('W')), cellWidth);
    // Only exposed rows are drawn. With rows 14 pixels high, an area from 30 to 57 covers rows 2
    // and 3.
    const int firstRow = std::max((event->rect().top() - kMargin) / lineHeight, 0);
    const int lastRow =
        std::min((event->rect().bottom() - kMargin) / lineHeight, TerminalScreen::kRows - 1);

    for (int row = firstRow; row <= lastRow; ++row) {
        const QByteArray cells = screen_.rowBytes(row);
        const qreal baseline = kMargin + row * lineHeight + ascent;
        int column = 0;
        while (column < TerminalScreen::kColumns) {
            const char c = cells[column];
            if (c == TerminalScreen::kBlank) {
                ++column;
                continue;
            }
            const QPointF at(kMargin + column * cellWidth, baseline);
            if (fixedPitch && isOrdinary(c)) {
                int end = column + 1;
                // A blank counts as ordinary here, so "AB CD" is drawn in one call; the run ends
                // at a control byte or the row's end.
                while (end < TerminalScreen::kColumns && isOrdinary(cells[end]))
                    ++end;
                painter.drawText(at, QString::fromLatin1(cells.constData() + column, end - column));
                column = end;
            } else {
                painter.drawText(at, QString(displayChar(c)));
                ++column;
            }
        }
    }

    if (hasFocus()) {
        const int column = std::min(screen_.cursorColumn(), TerminalScreen::kColumns - 1);
        const int top = kMargin + screen_.cursorRow() * lineHeight;
        painter.fillRect(QRectF(kMargin + column * cellWidth, top + lineHeight - kCursorHeight,
                                cellWidth, kCursorHeight),
                         textColour_);
    }
}

void TerminalWidget::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    QByteArray bytes;

    // Leaves the bytes empty, which hands the key to the base class below.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
        // Menu accelerators and window shortcuts, not text.
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bytes = QByteArray(1, 13);
    } else if (key == Qt::Key_Backspace) {
        bytes = QByteArray(1, 8);
    } else if (key == Qt::Key_Escape) {
        bytes = QByteArray(1, 27);
    } else if (modifiers & Qt::ControlModifier) {
        // Comes after the tests for Enter, Backspace and Escape, so Ctrl+Backspace still sends 8.
        if (const char c = controlByte(key))
            bytes = QByteArray(1, c);
    } else {
        for (const QChar ch : event->text()) {
            const char16_t u = ch.unicode();
            // Keeps what fits into one Latin-1 byte: U+00E9 goes out as 0xE9, while the euro sign
            // (U+20AC) and a tab are dropped.
            if (u >= 0x20 && u <= 0xff && u != 0x7f)
                bytes.append(static_cast<char>(u));
        }
    }

    if (bytes.isEmpty()) {
        // The base class ignores the event, so the parent widget gets a chance at it.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    for (const char c : std::as_const(bytes))
        emit keyTyped(c);
}

void TerminalWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The cursor bar is drawn only with focus, so both focus changes need a repaint.
    update();
}

void TerminalWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

} // namespace flash
