#pragma once
// Labels that size themselves to their text, as the windows' labels do.

#include <QFontMetrics>
#include <QLabel>

namespace flash {

inline QLabel* autoLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->move(x, y);
    label->adjustSize();
    return label;
}

inline void setAutoText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

// A text that may be longer than the room a label has up to its neighbour: it sizes itself to
// the text as far as `maxWidth` allows, and a longer text is shortened with an ellipsis where
// `mode` says, the whole text then being its tool tip.
inline void setFittedText(QLabel* label, const QString& text, int maxWidth,
                          Qt::TextElideMode mode) {
    const QString shown = label->fontMetrics().elidedText(text, mode, maxWidth);
    label->setToolTip(shown == text ? QString() : text);
    label->setText(shown);
    label->adjustSize();
    if (label->width() > maxWidth)
        label->resize(maxWidth, label->height());
}

} // namespace flash
