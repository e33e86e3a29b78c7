#pragma once
// The console runner's --trace: the engine's trace lines, each starting with "Trace: ", on the
// same stream as the status lines, never inside a line of the unit's traffic or the progress
// bar.

#include "core/Trace.h"

namespace flash::cli {

class ConsoleView;

// The sink that prints the trace through the view; the view must outlive it.
Trace::Sink traceSink(ConsoleView& view);

} // namespace flash::cli
