/*
 * Lets the operator change the terminal's font and colour while leaving alone a font that was not
 * really changed. The constructor loads the picker with a form of the given font that it can
 * represent, and keeps both the font given and the one the picker then reports. look() compares
 * the picker's present font with the reported one to decide which to hand back. The colour travels
 * apart from the font, as the data of the combo box entries.
 */
#include "app/TerminalFontDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>

namespace flash {

namespace {

QIcon swatch(const QColor& colour) {
    QPixmap pixmap(16, 12);
    pixmap.fill(colour);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    // A one-pixel pen covers one pixel more than the rectangle's width and height, so 16 by 12 is
    // shrunk to 15 by 11 to keep the right and bottom edges inside the pixmap.
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// The font as the picker can show it: the face the system resolves it to and its size in
// points, with its style and effects.
QFont asShown(const QFont& font) {
    const QFontInfo info(font);
    QFont shown(info.family());
    // A font sized in pixels can have a fractional point size: 13 pixels at 96 dpi are 9.75
    // points, rounded here to 10. The floor of 1 is needed because setPointSize() takes only sizes
    // above zero.
    shown.setPointSize(std::max(1, static_cast<int>(std::lround(info.pointSizeF()))));
    shown.setWeight(info.weight() >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
    shown.setItalic(info.italic());
    shown.setUnderline(font.underline());
    shown.setStrikeOut(font.strikeOut());
    return shown;
}

// Face, size and style as the picker shows them.
bool sameFace(const QFont& a, const QFont& b) {
    return a.family() == b.family() && a.pointSize() == b.pointSize() && a.bold() == b.bold() &&
           a.italic() == b.italic();
}

} // namespace

const QList<std::pair<QString, QColor>>& TerminalFontDialog::namedColours() {
    static const QList<std::pair<QString, QColor>> colours = {
        {QStringLiteral("Black"), QColor(0, 0, 0)},
        {QStringLiteral("Maroon"), QColor(128, 0, 0)},
        {QStringLiteral("Green"), QColor(0, 128, 0)},
        {QStringLiteral("Olive"), QColor(128, 128, 0)},
        {QStringLiteral("Navy"), QColor(0, 0, 128)},
        {QStringLiteral("Purple"), QColor(128, 0, 128)},
        {QStringLiteral("Teal"), QColor(0, 128, 128)},
        {QStringLiteral("Gray"), QColor(128, 128, 128)},
        {QStringLiteral("Silver"), QColor(192, 192, 192)},
        {QStringLiteral("Red"), QColor(255, 0, 0)},
        {QStringLiteral("Lime"), QColor(0, 255, 0)},
        {QStringLiteral("Yellow"), QColor(255, 255, 0)},
        {QStringLiteral("Blue"), QColor(0, 0, 255)},
        {QStringLiteral("Fuchsia"), QColor(255, 0, 255)},
        {QStringLiteral("Aqua"), QColor(0, 255, 255)},
        {QStringLiteral("White"), QColor(255, 255, 255)},
    };
    return colours;
}

TerminalFontDialog::TerminalFontDialog(const TerminalLook& look, QWidget* parent)
    : QDialog(parent), given_(look.font) {
    setObjectName(QStringLiteral("FontDialog1"));
    setWindowTitle(QStringLiteral("Font"));

    // Qt's chooser as a part of this dialog: its own buttons give way to ours.
    picker_ = new QFontDialog(this);
    picker_->setObjectName(QStringLiteral("FontPicker"));
    picker_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    // A dialog is a window of its own even with a parent; this flag lets the layout below hold it.
    picker_->setWindowFlags(Qt::Widget);
    picker_->setCurrentFont(asShown(look.font));
    // Read back from the picker, not kept from asShown(), so that an adjustment made by the picker
    // itself does not count as the operator's choice.
    shown_ = picker_->currentFont();

    auto* colourLabel = new QLabel(QStringLiteral("&Color:"), this);
    colours_ = new QComboBox(this);
    colours_->setObjectName(QStringLiteral("ColourBox"));
    for (const auto& [name, colour] : namedColours())
        colours_->addItem(swatch(colour), name, colour);
    colourLabel->setBuddy(colours_);
    selectColour(look.colour);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(colourLabel);
    bottom->addWidget(colours_);
    bottom->addStretch(1);
    bottom->addWidget(buttons_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picker_);
    layout->addLayout(bottom);
}

void TerminalFontDialog::selectColour(const QColor& colour) {
    int index = colours_->findData(colour);
    // A colour that is not in the list gives -1 and is appended; after the sixteen named ones it
    // gets index 16.
    if (index < 0) {
        colours_->addItem(swatch(colour), QStringLiteral("Custom"), colour);
        index = colours_->count() - 1;
    }
    colours_->setCurrentIndex(index);
}

TerminalLook TerminalFontDialog::look() const {
    const QFont picked = picker_->currentFont();
    // Face, size and style left as they opened keep the given font (its pixel size and its
    // family name); only the effects are taken over.
    QFont font = sameFace(picked, shown_) ? given_ : picked;
    // QFont records an attribute as explicitly set even when its value stays the same, so each
    // effect is written only where it differs.
    if (font.underline() != picked.underline())
        font.setUnderline(picked.underline());
    if (font.strikeOut() != picked.strikeOut())
        font.setStrikeOut(picked.strikeOut());
    return {font, colours_->currentData().value<QColor>()};
}

} // namespace flash
