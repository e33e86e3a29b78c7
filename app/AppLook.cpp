/*
 * Supplies what gives the windows their look: fallback fonts, the window font, an icon in several
 * sizes, and the QColor for a TerminalColour. The background and text functions share one table of
 * named colours and differ in what they give for Default. The font fallbacks go into Qt's
 * application-wide table; the other functions keep no state.
 */
#include "app/AppLook.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace flash {

void installFontSubstitutions() {
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"));
}

QFont windowFont() {
    QFont face;
    face.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    face.setPointSize(8);
    return face;
}

QIcon loaderIcon() {
    // The maker's picture, whole, centred on a square.
    const QImage picture(QStringLiteral(":/artwork/jqz.bmp"));
    QIcon icon;
    if (picture.isNull())
        return icon;
    // Scaling starts from the full picture for each size, so losses do not add up. A 200 by 100
    // picture at side 32 becomes 32 by 16 and is drawn at (0, 8), with transparent bands above and
    // below.
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        const QImage scaled =
            picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter p(&square);
        p.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
        p.end();
        icon.addPixmap(QPixmap::fromImage(square));
    }
    return icon;
}

namespace {

QColor namedColour(TerminalColour colour) {
    switch (colour) {
    case TerminalColour::Black:
        return {0, 0, 0};
    case TerminalColour::Red:
        return {255, 0, 0};
    case TerminalColour::Green:
        return {0, 128, 0};
    case TerminalColour::Blue:
        return {0, 0, 255};
    case TerminalColour::White:
        return {255, 255, 255};
    // Default has no entry of its own and ends in an invalid QColor, so a caller must handle it
    // first, as the two functions below do.
    case TerminalColour::Default:
        break;
    }
    return {};
}

} // namespace

QColor backgroundColour(TerminalColour colour) {
    return colour == TerminalColour::Default ? QColor(0, 0, 0) : namedColour(colour);
}

QColor textColour(TerminalColour colour) {
    return colour == TerminalColour::Default ? QColor(192, 192, 192) : namedColour(colour);
}

} // namespace flash
