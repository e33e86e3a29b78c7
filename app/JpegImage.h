#pragma once
// JPEG pictures for the windows, decoded with libjpeg's own interface.

#include <QByteArrayView>
#include <QImage>

namespace flash {

// Decodes a JPEG image held in memory into an RGB picture. Damaged, truncated or empty data,
// data that is no JPEG, a colour model that cannot be shown as RGB, or a picture too large to
// hold give a null image; the decoder never ends the program.
QImage decodeJpeg(QByteArrayView bytes);

} // namespace flash
