// bench_multi: many units at once. Eight simulated units, each on its own pseudo-terminal and
// paced at 115200 baud, each take a 256 KiB image from one console runner (--port eight times);
// beside it the same upload to one unit alone. Prints both times and their ratio (goal: at most
// 1.2). Not a test: it never fails on a figure, only when an upload does not arrive whole.
//
//   bench_multi [UNITS]   (default 8)

#include "EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace flash::test;

namespace {

constexpr int kImageSize = 256 * 1024;

struct Timed {
    double seconds = 0;
    CliRun run;
};

Timed timeRun(const QStringList& ports, const QString& script, const QString& dir) {
    QStringList arguments;
    for (const QString& port : ports)
        arguments << QStringLiteral("--port") << port;
    arguments << script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FLASHLOADER_CLOCK_SCALE")); // the loader's real pauses
    QElapsedTimer t;
    t.start();
    Timed timed;
    timed.run = runCli(arguments, dir, env, 600000);
    timed.seconds = double(t.elapsed()) / 1000.0;
    return timed;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    QTemporaryDir dir;
    QByteArray image(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i)
        image[i] = char((i * 31) ^ (i >> 9));
    QFile f(dir.filePath(QStringLiteral("image.bin")));
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
        return 2;
    f.close();
    const QString script = dir.filePath(QStringLiteral("up.sld"));
    QFile s(script);
    if (!s.open(QIODevice::WriteOnly))
        return 2;
    s.write("_TC \"LOADR^M\"\n_LF image.bin\n_LA 0x10000\n_LV bench\n_LD\n");
    s.close();

    std::vector<std::unique_ptr<SimUnit>> sims;
    QStringList ports;
    for (int i = 0; i < units; ++i) {
        sims.push_back(std::make_unique<SimUnit>());
        if (!sims.back()->start({QStringLiteral("--baud"), QStringLiteral("115200")}, 20 + i)) {
            std::fprintf(stderr, "bench_multi: the simulated unit %d did not start\n", i + 1);
            return 2;
        }
        ports << sims.back()->device();
    }

    std::printf("%d KiB to each unit at 115200 baud\n", kImageSize / 1024);
    std::fflush(stdout);
    const Timed alone = timeRun({ports.first()}, script, dir.path());
    std::printf("1 unit alone:        %6.1f s (exit %d)\n", alone.seconds, alone.run.exitCode);
    std::fflush(stdout);
    const Timed all = timeRun(ports, script, dir.path());
    std::printf("%d units at once:     %6.1f s (exit %d)\n", units, all.seconds, all.run.exitCode);
    std::printf("ratio:               %6.2f (goal: at most 1.2)\n", all.seconds / alone.seconds);

    // Every unit must hold the whole image: the first unit two of them.
    int whole = 0;
    for (int i = 0; i < units; ++i) {
        const int n = i == 0 ? 2 : 1;
        whole += sims[i]->image(n) == image ? 1 : 0;
    }
    std::printf("images received whole: %d of %d\n", whole, units);
    if (alone.run.exitCode != 0 || all.run.exitCode != 0 || whole != units) {
        std::fputs(all.run.out.constData(), stderr);
        std::fputs(all.run.err.constData(), stderr);
        return 1;
    }
    return 0;
}
