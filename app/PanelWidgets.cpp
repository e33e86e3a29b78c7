/*
 * Paints the port panel's frame and its lamps, both in palette colours except for the lamp's fill.
 * The frame's geometry is worked out from the current font at each call, so painting and outside
 * callers get the same rectangles.
 */
#include "app/PanelWidgets.h"

#include <QPainter>
#include <QStylePainter>

namespace flash {

QRect PanelGroupBox::titleRect() const {
    // The 4 extra pixels leave 2 on either side of the centred title: a title 60 wide gets a box
    // 64 wide.
    const QFontMetrics metrics(font());
    return {8, 0, metrics.horizontalAdvance(title()) + 4, metrics.height()};
}

QRect PanelGroupBox::frameLineRect() const {
    const int top = QFontMetrics(font()).height() / 2;
    return {0, top, width(), height() - top};
}

void PanelGroupBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    // An etched line: dark, with a light line one pixel to the right and below.
    const QRect frame = frameLineRect().adjusted(0, 0, -2, -2);
    const QRect titleArea = titleRect();
    // The order matters: the dark line covers the light one where they cross, and the fill then
    // breaks both lines before the title is drawn on it.
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.translated(1, 1));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    p.fillRect(titleArea, palette().color(QPalette::Window));
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(titleArea, Qt::AlignCenter | Qt::TextShowMnemonic, title());
}

StatusLight::StatusLight(QWidget* parent) : QWidget(parent) {}

void StatusLight::setLit(bool lit) {
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void StatusLight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(lit_ ? litColor : notLitColor);
    // Half a pixel of inset keeps the one-pixel outline, centred on its path, inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace flash
