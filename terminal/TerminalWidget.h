#pragma once
// The terminal pane: shows what the unit sends on a 16 x 80 teletype screen and sends what the
// operator types. There is no local echo; typed characters appear when the unit echoes them.
//
// Typed text goes out as Latin-1 bytes, Enter as one CR, Backspace as BS (8), Escape as ESC
// (27) and Ctrl+letter as its control byte (Ctrl+C is 3). Tab and the arrow keys keep their
// usual window meaning and are not sent. The pane knows no port: it emits each typed byte, and
// shows the bytes handed to showReceived(); the window wires both to the port.

#include "terminal/TerminalScreen.h"

#include <QColor>
#include <QFont>
#include <QWidget>

class QScrollBar;

namespace flash {

class TerminalWidget : public QWidget {
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget* parent = nullptr);
    ~TerminalWidget() override;

    const TerminalScreen& screen() const { return screen_; }
    // Writes bytes to the screen as if the unit had sent them.
    void feed(QByteArrayView bytes);
    // Blanks the screen and puts the cursor home.
    void clear();

    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& colour);
    QColor textColor() const { return textColour_; }
    // The one text colour of the pane: characters on screen and arriving ones alike.
    void setTextColor(const QColor& colour);
    QFont terminalFont() const { return font_; }
    void setTerminalFont(const QFont& font);

    // The built-in look: black background, silver "Courier New" 12 px.
    static QFont defaultFont();
    static QColor defaultBackgroundColor() { return QColor(0, 0, 0); }
    static QColor defaultTextColor() { return QColor(192, 192, 192); }

    QSize sizeHint() const override;

    // All 80 columns are reachable: when they are wider than the pane, a horizontal scroll bar
    // appears along its bottom edge (and follows the cursor as text arrives).
    QScrollBar* horizontalScrollBar() const { return hscroll_; }
    // Width of the 80 columns with their margins, in pixels.
    int contentWidth() const;
    // The first pixel column of the screen in view.
    int horizontalOffset() const;

public slots:
    // Shows bytes the unit sent.
    void showReceived(const QByteArray& bytes);

signals:
    // A BEL arrived.
    void bell();
    // The operator typed a byte for the unit.
    void keyTyped(char key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutScrollBar();
    void showCursorColumn();
    qreal cellWidth() const;

    TerminalScreen screen_;
    QColor background_ = defaultBackgroundColor();
    QColor textColour_ = defaultTextColor();
    QFont font_ = defaultFont();
    QScrollBar* hscroll_ = nullptr; // owned as a child
};

} // namespace flash
