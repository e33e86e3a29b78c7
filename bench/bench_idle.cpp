// Benchmark (not a test): the processor time the loader spends while it only waits for a silent
// unit, at real clock speed: a command time-out of 4 s (sendAndWait) and a prompt wait of about
// 10 s (waitForPrompt with 182 ticks). Target: under 2 % of one core each.

#include "EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

using namespace flash;
using namespace flash::test;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the wait and prints wall time, processor time and their ratio; true when under target.
bool measure(const char* name, const std::function<void()>& wait) {
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    wait();
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const double percent = 100.0 * cpu / wallSeconds;
    std::printf("%-34s wall %6.2f s  cpu %7.4f s  %5.2f %% of one core (target < 2 %%)\n", name,
                wallSeconds, cpu, percent);
    return percent < 2.0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    isolatePorts();
    SimUnit unit;
    if (!unit.start({QStringLiteral("--silent")})) {
        std::fprintf(stderr, "bench_idle: flash-unit-sim did not start\n");
        return 2;
    }
    EngineHarness h(1.0);
    if (!h.openPort(1)) {
        std::fprintf(stderr, "bench_idle: cannot open %s\n", qPrintable(unit.device()));
        return 2;
    }
    h.lights.setMonitoring(true);

    bool ok = measure("command time-out (sendAndWait)",
                      [&] { h.link.sendAndWait("VER", 10, h.interpreter.prompts()); });
    if (!h.link.commandTimedOut() || h.view.messages.size() != 1)
        std::fprintf(stderr, "bench_idle: the command did not time out as expected\n");

    ok &= measure("prompt wait of 182 ticks", [&] {
        if (h.link.waitForPrompt({h.config.promptChar1, "\r", 182}))
            std::fprintf(stderr, "bench_idle: a silent unit answered\n");
    });
    return ok ? 0 : 1;
}
