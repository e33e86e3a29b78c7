// flash-unit-sim: plays the embedded unit on a pseudo-terminal for the Flash Loader.

#include "sim/FixturePlay.h"
#include "sim/ImageStore.h"
#include "sim/UnitOptions.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// volatile sig_atomic_t is the type a signal handler may write while the interrupted code reads
// it; the handler does nothing beyond that one store.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const flash::sim::ParseResult parsed = flash::sim::parseOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "flash-unit-sim: %s\nTry 'flash-unit-sim --help'.\n",
                     parsed.error.c_str());
        return 2;
    }
    const flash::sim::SimOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(flash::sim::usageText().c_str(), stdout);
        return 0;
    }

    std::string error;
    if (!options.outDir.empty() && !flash::sim::prepareImageDir(options.outDir, error)) {
        std::fprintf(stderr, "flash-unit-sim: --out: %s\n", error.c_str());
        return 2;
    }

    // The stop signals stay blocked except while waiting in ppoll(), so none gets lost.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection whose other end has closed then fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigset_t pollMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The call also stores the previous mask in pollMask. The two stop signals are then taken out
    // of that copy, because the process may have been started with them already blocked, and
    // waiting with such a mask would never let them in.
    sigprocmask(SIG_BLOCK, &stopSignals, &pollMask);
    sigdelset(&pollMask, SIGINT);
    sigdelset(&pollMask, SIGTERM);

    return flash::sim::runFixture(options, stopRequested, pollMask);
}
