/*
 * Carries stop signals from a handler, where little is allowed, to a callback run by the event
 * loop. The handler and the notifier share one process-wide pipe, which a repeated call of
 * catchStopSignals reuses.
 */
#include "core/StopSignals.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace flash {

namespace {

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignalsPending = 0;
const char* gLastWords = nullptr;
std::size_t gLastWordsSize = 0;

// Uses only write() and _exit(), which are allowed in a signal handler. SIGINT, number 2, gives
// exit code 130.
void onSignal(int sig) {
    const int earlier = gSignalsPending;
    gSignalsPending = earlier + 1;
    if (earlier > 0) {
        if (gLastWordsSize > 0)
            (void)!::write(STDERR_FILENO, gLastWords, gLastWordsSize);
        ::_exit(128 + sig);
    }
    const unsigned char number = static_cast<unsigned char>(sig);
    (void)!::write(gSignalPipe[1], &number, 1);
}

} // namespace

std::unique_ptr<QSocketNotifier> catchStopSignals(QObject* context, std::function<void(int)> stop,
                                                  const char* lastWords) {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    // The pointer is kept, not the text, so the text must outlive the handlers. Its length is
    // measured here, before they are installed, to spare the handler that work.
    gLastWords = lastWords;
    gLastWordsSize = lastWords ? std::strlen(lastWords) : 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);

    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context,
                     [stop = std::move(stop)] {
                         unsigned char sig = 0;
                         if (::read(gSignalPipe[0], &sig, 1) == 1)
                             stop(sig);
                     });
    return notifier;
}

} // namespace flash
