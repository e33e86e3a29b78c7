#pragma once
// SIGINT, SIGTERM and SIGHUP for the console runner. The handler only writes the signal's number
// into a pipe; the event loop (also the nested ones of the loader's waits) reads it and the run
// stops in order. A second signal before that (the process blocked outside the event loop) ends
// the process at once with 128 + the signal.

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace flash {

// Catches the three signals and calls `stop` with each signal's number from the event loop
// (within `context`). `lastWords`, when given, go to standard error before a second signal ends
// the process. Returns what delivers the signals; null when that could not be set up (the
// signals then keep their default action).
std::unique_ptr<QSocketNotifier> catchStopSignals(QObject* context, std::function<void(int)> stop,
                                                  const char* lastWords = nullptr);

} // namespace flash
