#pragma once
// The terminal pane's font dialog: face, style, size and the effects (underline, strike-out)
// from Qt's font chooser, with the text colour beside them. It opens on the pane's font as the
// system draws it, and OK without a change hands back the pane's font exactly as it was.

#include <QColor>
#include <QDialog>
#include <QFont>

class QComboBox;
class QDialogButtonBox;
class QFontDialog;

namespace flash {

// The look of the terminal pane's text.
struct TerminalLook {
    QFont font;
    QColor colour;
};

class TerminalFontDialog : public QDialog {
    Q_OBJECT
public:
    explicit TerminalFontDialog(const TerminalLook& look, QWidget* parent = nullptr);

    // The chosen look; while face, style and size are left as they opened, the font is the one
    // given, with the effects as chosen.
    TerminalLook look() const;

    // The font picker as it is shown: the face the pane's font resolves to, in points.
    QFontDialog* fontPicker() const { return picker_; }
    QComboBox* colourBox() const { return colours_; }
    QDialogButtonBox* buttons() const { return buttons_; }

    // The colours offered by name; another colour is offered as "Custom".
    static const QList<std::pair<QString, QColor>>& namedColours();

private:
    void selectColour(const QColor& colour);

    QFontDialog* picker_ = nullptr;
    QComboBox* colours_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QFont given_;
    QFont shown_;
};

} // namespace flash
