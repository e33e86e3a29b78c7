#include "cli/TraceView.h"

#include "cli/ConsoleView.h"

namespace flash::cli {

Trace::Sink traceSink(ConsoleView& view) {
    // note() ends an open traffic or progress line first; the trace text is already on one
    // line, its control characters escaped.
    return [&view](const QString& line) { view.note(QStringLiteral("Trace: ") + line); };
}

} // namespace flash::cli
