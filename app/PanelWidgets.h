#pragma once
// The painted parts of the main window's port panel: its frame and its lamps.

#include <QColor>
#include <QGroupBox>

namespace flash {

// A group box drawn as the port panel wants it: the frame line at the middle of the title's
// height, the title breaking it at the top left, so that controls from just below the title
// down to the bottom edge lie inside the frame.
class PanelGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

    // Where the frame line runs, in the box's coordinates.
    QRect frameLineRect() const;
    // Where the title is drawn.
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small round lamp of the port panel.
class StatusLight : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ lit WRITE setLit)
public:
    explicit StatusLight(QWidget* parent = nullptr);

    bool lit() const { return lit_; }
    void setLit(bool lit);

    QColor litColor = QColor(255, 0, 0);
    QColor notLitColor = QColor(0, 128, 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool lit_ = false;
};

} // namespace flash
