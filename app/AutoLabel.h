#pragma once
// Labels that size themselves to their text, as the windows' labels do.

#include <QLabel>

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
