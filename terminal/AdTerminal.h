#pragma once
// The terminal pane: shows what the unit sends on a 16 x 80 teletype screen and sends what the
// operator types. There is no local echo; typed characters appear when the unit echoes them.
//
// Typed text goes out as Latin-1 bytes, Enter as one CR, Backspace as BS (8), Escape as ESC
// (27) and Ctrl+letter as its control byte (Ctrl+C is 3). Tab and the arrow keys keep their
// usual window meaning and are not sent. Every byte passes the onKeyPress hook first; while
// the port is closed the bytes are dropped.

#include "terminal/TerminalScreen.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollBar;

namespace flash {

class ComPort;

class AdTerminal : public QWidget {
    Q_OBJECT
public:
    explicit AdTerminal(QWidget* parent = nullptr);
    ~AdTerminal() override;

    // Shows every delivery of the port at once and sends typed characters through it. A new
    // port replaces the previous one; nullptr detaches.
    void attach(ComPort* port);
    ComPort* port() const;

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
    // A font dialog's choice: face, size and style together with the text colour.
    void setFontAndColor(const QFont& font, const QColor& colour);

    // The built-in look: black background, silver "Courier New" 12 px.
    static QFont defaultFont();
    static QColor defaultBackgroundColor() { return QColor(0, 0, 0); }
    static QColor defaultTextColor() { return QColor(192, 192, 192); }

    // Called for every typed byte before it is sent; setting the key to 0 means "handled, send
    // nothing".
    std::function<void(char& key)> onKeyPress;

    QSize sizeHint() const override;

    // All 80 columns are reachable: when they are wider than the pane, a horizontal scroll bar
    // appears along its bottom edge (and follows the cursor as text arrives).
    QScrollBar* horizontalScrollBar() const { return hscroll_; }
    // Width of the 80 columns with their margins, in pixels.
    int contentWidth() const;
    // The first pixel column of the screen in view.
    int horizontalOffset() const;

signals:
    // A BEL arrived.
    void bell();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onReceived(const QByteArray& block);
    void sendKey(char key);
    void layoutScrollBar();
    void showCursorColumn();
    qreal cellWidth() const;

    TerminalScreen screen_;
    QPointer<ComPort> port_;
    QMetaObject::Connection received_;
    QColor background_ = defaultBackgroundColor();
    QColor textColour_ = defaultTextColor();
    QFont font_ = defaultFont();
    QScrollBar* hscroll_ = nullptr; // owned as a child
};

} // namespace flash
