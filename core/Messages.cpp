/*
 * Sends error texts to the view and unifies line ends.
 */
#include "core/Messages.h"

#include "core/LoaderView.h"

namespace flash {

void Messages::show(const QString& text) {
    view_.showMessage(text, MessageKind::Error);
}

QString withLineFeeds(QString text) {
    // Pairs go first; otherwise each CR LF would become two line feeds.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace flash
