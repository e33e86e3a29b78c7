// bench_flash: the time to flash, from "start" to "flashed", against the floor the line sets.
// For each line rate and number of units, simulated units paced at the rate and waiting at their
// monitor prompt each take one image from one console runner (one --port per unit). From the
// moments the units report it prints, for the slowest unit:
//   start → upload   from the runner's start until the unit has the upload's header;
//   upload           from the header until the unit has taken the last byte, against the line
//                    time (bytes × 10 / rate);
//   whole run        the runner's time against line time + the unit's programming time + the
//                    loader's pause after the upload beyond it.
// Beside them, measured in the same run, the anchor: the same header and bytes written straight
// to a unit paced at the same rate (no loader), until it has taken the last byte.
// Not a test: it fails only when an image does not arrive whole.
//
//   bench_flash [RATE[:KIB]...] [--units N,N,...] [--tc TEXT]
//     (default: 115200:64 921600:1024, units 1,8,32; the unit programs for 1000 ms and the
//      loader pauses 3600 ms after an upload; the script begins with _TC "TEXT", default
//      LOADR^M, which enters loader mode itself; ^M makes the loader send its loader command
//      after the unit's monitor prompt, as the demo script does)

#include "EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace flash::test;

namespace {

constexpr int kProgramMs = 1000;
constexpr int kPostUploadPauseMs = 3600;
// The loader's fixed pauses between the header and the first block: 500 ms after the header,
// 100 ms once the progress is shown.
constexpr int kHeaderPausesMs = 600;

struct Setting {
    int rate = 0;
    int kib = 0;
};

double lineSeconds(qint64 bytes, int rate) {
    return double(bytes) * 10.0 / double(rate);
}

// Reads from the unit until `want` arrives (or 5 s pass).
bool readUntil(int fd, char want) {
    QElapsedTimer t;
    t.start();
    char c = 0;
    while (t.elapsed() < 5000) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1 && c == want)
            return true;
        if (n <= 0)
            QThread::msleep(1);
    }
    return false;
}

// The anchor: the header and the bytes written straight to a paced unit in loader mode; the
// seconds until the unit reports the upload taken (-1: it did not).
double anchorSeconds(int rate, const QByteArray& image) {
    SimUnit sim;
    if (!sim.start({QStringLiteral("--baud"), QString::number(rate), QStringLiteral("--program-ms"),
                    QString::number(kProgramMs)},
                   40))
        return -1;
    const int fd = ::open(QFile::encodeName(sim.device()).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
    ::tcsetattr(fd, TCSANOW, &t);
    double seconds = -1;
    if (::write(fd, "\r", 1) == 1 && readUntil(fd, '#') && ::write(fd, "LOADR\r", 6) == 6 &&
        readUntil(fd, '>')) {
        const QByteArray header = QStringLiteral("LF 0x10000 %1 %2 bench\r")
                                      .arg(image.size())
                                      .arg(sum16(image), 0, 16)
                                      .toLatin1();
        QElapsedTimer clock;
        clock.start();
        QByteArray all = header + image;
        qsizetype done = 0;
        while (done < all.size()) {
            const ssize_t n = ::write(fd, all.constData() + done, size_t(all.size() - done));
            if (n > 0)
                done += n;
            else
                QThread::msleep(1);
        }
        while (clock.elapsed() < 600000) {
            const QList<SimUpload> uploads = sim.uploads();
            if (!uploads.isEmpty()) {
                seconds = uploads.first().ok ? double(clock.elapsed()) / 1000.0 : -1;
                break;
            }
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
    }
    ::close(fd);
    return seconds;
}

bool benchOne(const Setting& setting, int units, double anchor, const QString& dir,
              const QByteArray& image) {
    std::vector<std::unique_ptr<SimUnit>> sims;
    QStringList arguments{QStringLiteral("--baud"), QString::number(setting.rate)};
    for (int i = 0; i < units; ++i) {
        sims.push_back(std::make_unique<SimUnit>());
        if (!sims.back()->start({QStringLiteral("--baud"), QString::number(setting.rate),
                                 QStringLiteral("--program-ms"), QString::number(kProgramMs)},
                                41 + i)) {
            std::fprintf(stderr, "bench_flash: the simulated unit %d did not start\n", i + 1);
            return false;
        }
        arguments << QStringLiteral("--port") << sims.back()->device();
    }
    arguments << QStringLiteral("flash.sld");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FLASHLOADER_CLOCK_SCALE")); // the loader's real pauses
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(dir);
    // The units tell when a header arrives and when the last byte is taken; the runner is
    // watched while it runs, so each moment is seen as it happens.
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), arguments);
    std::vector<qint64> headerAt(units, -1);
    std::vector<qint64> takenAt(units, -1);
    while (!cli.waitForFinished(1) && clock.elapsed() < 900000) {
        QCoreApplication::processEvents();
        for (int i = 0; i < units; ++i) {
            const QString out = sims[i]->output();
            if (headerAt[i] < 0 && out.contains(QLatin1String("receiving upload")))
                headerAt[i] = clock.elapsed();
            if (takenAt[i] < 0 && out.contains(QLatin1String("\nupload ")))
                takenAt[i] = clock.elapsed();
        }
    }
    const double runSeconds = double(clock.elapsed()) / 1000.0;
    int whole = 0;
    for (const auto& sim : sims)
        whole += sim->image(1) == image ? 1 : 0;
    const bool seen = std::none_of(takenAt.begin(), takenAt.end(), [](qint64 t) { return t < 0; });
    if (cli.exitCode() != 0 || whole != units || !seen) {
        std::printf("%8d %5d   failed: exit %d, %d of %d images whole\n%s%s", setting.rate, units,
                    cli.exitCode(), whole, units, cli.readAllStandardOutput().constData(),
                    cli.readAllStandardError().constData());
        return false;
    }
    // The slowest unit.
    double toHeader = 0;
    double upload = 0;
    for (int i = 0; i < units; ++i) {
        toHeader = std::max(toHeader, double(headerAt[i]) / 1000.0);
        upload = std::max(upload, double(takenAt[i] - headerAt[i]) / 1000.0);
    }
    const double line = lineSeconds(image.size(), setting.rate);
    const double floor =
        line + kProgramMs / 1000.0 + std::max(0, kPostUploadPauseMs - kProgramMs) / 1000.0;
    const double stream = upload - kHeaderPausesMs / 1000.0;
    std::printf("%8d %5d %10.2f %9.2f %9.2f %9.2f %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f\n",
                setting.rate, units, toHeader, upload, anchor, line, line / upload,
                line / (line + kHeaderPausesMs / 1000.0), stream > 0 ? line / stream : 0.0,
                anchor > 0 ? upload / anchor : 0.0, runSeconds, floor, runSeconds / floor);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QList<Setting> settings;
    QList<int> unitCounts{1, 8, 32};
    QByteArray tcText = "LOADR^M";
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--units") && i + 1 < args.size()) {
            unitCounts.clear();
            for (const QString& n : args[++i].split(QLatin1Char(',')))
                unitCounts << std::max(1, n.toInt());
            continue;
        }
        if (args[i] == QLatin1String("--tc") && i + 1 < args.size()) {
            tcText = args[++i].toLatin1();
            continue;
        }
        const QStringList parts = args[i].split(QLatin1Char(':'));
        Setting s;
        s.rate = parts.value(0).toInt();
        s.kib = parts.size() > 1 ? parts[1].toInt() : 64;
        if (s.rate <= 0 || s.kib <= 0) {
            std::fprintf(stderr,
                         "usage: bench_flash [RATE[:KIB]...] [--units N,N,...] [--tc TEXT]\n");
            return 2;
        }
        settings << s;
    }
    if (settings.isEmpty())
        settings = {{115200, 64}, {921600, 1024}};

    QTemporaryDir dir;
    std::printf("The unit programs for %d ms; the loader pauses %d ms after an upload.\n"
                "line eff = line time / upload time, its ceiling = line time / (line time + the "
                "loader's %d ms of pauses after the header), stream eff = line time / (upload "
                "time - those pauses); x anchor = upload time / the anchor's; run against floor = "
                "line + programming + the pause beyond it.\n",
                kProgramMs, kPostUploadPauseMs, kHeaderPausesMs);
    std::printf("%8s %5s %10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "rate", "units",
                "start>upl", "upload s", "anchor s", "line s", "line eff", "ceiling", "stream",
                "x anchor", "run s", "floor s", "run/floor");
    bool ok = true;
    for (const Setting& s : settings) {
        const QByteArray image = testImage(s.kib * 1024);
        QFile f(dir.filePath(QStringLiteral("image.bin")));
        if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
            return 2;
        f.close();
        writeTestFile(dir.filePath(QStringLiteral("flash.sld")),
                      "_TC \"" + tcText + "\"\n_LF image.bin\n_LA 0x10000\n_LV bench\n_LD\n");
        const double anchor = anchorSeconds(s.rate, image);
        std::printf("%8d  anchor: %d KiB straight to the unit in %.2f s (line time %.2f s)\n",
                    s.rate, s.kib, anchor, lineSeconds(image.size(), s.rate));
        std::fflush(stdout);
        for (const int units : unitCounts)
            ok = benchOne(s, units, anchor, dir.path(), image) && ok;
    }
    return ok ? 0 : 1;
}
