// bench_transfer: figures for the file transfer. Not a test: it prints what it measures and
// never fails on a figure (only on a broken set-up). Build it in a Release build directory.
//
//  (a) get_file_checksum's reading (fileSum) on a cached 256 MiB file, beside `cat FILE >
//      /dev/null`; target at least 1 GB/s.
//  (b) per-block overhead: a 64 MiB upload from flash-loader-cli to an unpaced flash-unit-sim,
//      the block phase's throughput beside `dd bs=2000` into a pseudo-terminal whose far end
//      discards everything (flash-unit-sim --silent); target at least half of dd's rate.
//  (c) processor time of flash-loader-cli during a 256 KiB upload to flash-unit-sim --baud 115200;
//      target under 5 % of one core.
//  (d) peak memory (ru_maxrss) of the 64 MiB upload minus that of a 1 MiB upload; target under
//      2 MiB.
//
// The console runner and the simulated unit run as child processes; their resource use comes
// from wait4() and /proc.

#include "transfer/FileFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t0, SteadyClock::time_point t1) {
    return std::chrono::duration<double>(t1 - t0).count();
}

// A child process with its standard output on a pipe, read line by line.
class Child {
public:
    ~Child() { stop(); }

    bool start(const std::vector<std::string>& args, const std::string& cwd) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        out_ = fds[0];
        started_ = SteadyClock::now();
        return true;
    }

    pid_t pid() const { return pid_; }
    SteadyClock::time_point started() const { return started_; }

    // The next line of its output within the time limit.
    std::optional<std::string> readLine(int timeoutMs) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (out_ < 0)
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd pfd{out_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                continue;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits for its end: exit status (or -1), resource use and the moment it ended.
    int finish(rusage& usage, int timeoutMs) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
            if (r == pid_) {
                pid_ = -1;
                ended_ = SteadyClock::now();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (SteadyClock::now() > deadline) {
                std::fprintf(stderr, "bench_transfer: child %d timed out\n", pid_);
                stop();
                return -1;
            }
            while (readLine(10)) {
            }
        }
        return -1;
    }
    SteadyClock::time_point ended() const { return ended_; }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    SteadyClock::time_point started_;
    SteadyClock::time_point ended_;
};

// Processor time (user + system) a running process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool writePattern(const QString& path, qint64 size, quint32 seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(1 << 20, '\0');
    quint32 x = seed;
    for (qint64 done = 0; done < size;) {
        for (char& c : chunk) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        if (f.write(chunk.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

std::string str(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

// Starts the simulated unit and returns its device.
std::optional<std::string> startUnit(Child& unit, const std::vector<std::string>& options) {
    std::vector<std::string> args{FLASH_UNIT_SIM_PATH};
    args.insert(args.end(), options.begin(), options.end());
    if (!unit.start(args, {}))
        return std::nullopt;
    return unit.readLine(5000);
}

struct UploadRun {
    bool ok = false;
    int exitStatus = -1;
    double blockSeconds = 0; // from the 10 % progress line to the 100 % line
    double blockBytes = 0;   // bytes sent between those lines
    double blockCpu = 0;     // processor seconds of the runner between them
    double totalSeconds = 0; // the runner's whole life
    double totalCpu = 0;     // processor seconds of the runner's whole life
    long maxRssKiB = 0;      // peak resident memory of the runner
    bool imageIdentical = false;
};

// Uploads `file` with the console runner to a simulated unit started with `unitOptions`.
UploadRun upload(const QString& dir, const QString& file, qint64 size,
                 const std::vector<std::string>& unitOptions) {
    UploadRun run;
    const QString outDir = QDir(dir).filePath(QStringLiteral("out-") + QFileInfo(file).baseName());
    QDir().mkpath(outDir);
    Child unit;
    std::vector<std::string> options{"--program-ms", "20", "--out", str(outDir)};
    options.insert(options.end(), unitOptions.begin(), unitOptions.end());
    const auto device = startUnit(unit, options);
    if (!device) {
        std::fprintf(stderr, "bench_transfer: the simulated unit did not start\n");
        return run;
    }
    const QString script = QDir(dir).filePath(QStringLiteral("upload.sld"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return run;
        f.write("_TC \"LOADR^M\"\n_LP 1\n_LF " + QFile::encodeName(QFileInfo(file).fileName()) +
                "\n_LA 0x0\n_LV BENCH\n_LD\n");
    }
    Child cli;
    if (!cli.start({FLASH_LOADER_CLI_PATH, "--port", *device, str(script)}, str(dir)))
        return run;

    std::optional<SteadyClock::time_point> t10;
    std::optional<SteadyClock::time_point> t100;
    double cpu10 = 0;
    double cpu100 = 0;
    while (auto line = cli.readLine(600000)) {
        const bool progress = line->rfind("Progress: ", 0) == 0;
        if (progress && !t10 && line->find("(10%)") != std::string::npos) {
            t10 = SteadyClock::now();
            cpu10 = cpuSeconds(cli.pid());
        }
        if (progress && line->find("(100%)") != std::string::npos) {
            t100 = SteadyClock::now();
            cpu100 = cpuSeconds(cli.pid());
        }
    }
    rusage usage{};
    run.exitStatus = cli.finish(usage, 600000);
    run.totalSeconds = secondsSince(cli.started(), cli.ended());
    run.totalCpu = cpuSeconds(usage);
    run.maxRssKiB = usage.ru_maxrss;
    if (t10 && t100) {
        run.blockSeconds = secondsSince(*t10, *t100);
        // The 10 % line is drawn at the first block at or past a tenth of the file.
        const qint64 blocksAt10 = (size / 10 + 1999) / 2000;
        run.blockBytes = static_cast<double>(size - std::min(size, blocksAt10 * 2000));
        run.blockCpu = cpu100 - cpu10;
    }
    while (auto line = unit.readLine(5000)) {
        if (line->rfind("upload 1 ", 0) == 0) {
            run.ok = line->find(" ok ") != std::string::npos;
            break;
        }
    }
    QFile original(file);
    QFile image(QDir(outDir).filePath(QStringLiteral("image-001.bin")));
    if (original.open(QIODevice::ReadOnly) && image.open(QIODevice::ReadOnly)) {
        run.imageIdentical = true;
        while (!original.atEnd() && run.imageIdentical)
            run.imageIdentical = original.read(1 << 20) == image.read(1 << 20);
        run.imageIdentical = run.imageIdentical && image.atEnd();
    }
    QDir(outDir).removeRecursively();
    return run;
}

void verdict(bool met) {
    std::printf("  -> %s\n", met ? "target met" : "TARGET MISSED");
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    const QString big = dir.filePath(QStringLiteral("sum256.bin"));
    const QString up64 = dir.filePath(QStringLiteral("up64.bin"));
    const QString up1 = dir.filePath(QStringLiteral("up1.bin"));
    const QString up256k = dir.filePath(QStringLiteral("up256k.bin"));
    constexpr qint64 kMiB = 1024 * 1024;
    if (!writePattern(big, 256 * kMiB, 1) || !writePattern(up64, 64 * kMiB, 2) ||
        !writePattern(up1, kMiB, 3) || !writePattern(up256k, 256 * 1024, 4)) {
        std::fprintf(stderr, "bench_transfer: cannot write the test files\n");
        return 2;
    }

    // (a) Checksum reading on a cached file.
    std::printf("(a) get_file_checksum on a cached 256 MiB file\n");
    flash::fileSum(big); // into the page cache
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const flash::FileSum sum = flash::fileSum(big);
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e9);
        if (!sum.opened || sum.size != 256 * kMiB)
            return 2;
    }
    double catBest = 1e9;
    for (int i = 0; i < 3; ++i) {
        Child cat;
        if (!cat.start({"/bin/sh", "-c", "cat \"$0\" > /dev/null", str(big)}, {}))
            return 2;
        rusage u{};
        cat.finish(u, 60000);
        catBest = std::min(catBest, secondsSince(cat.started(), cat.ended()));
    }
    const double sumRate = 256.0 * kMiB / best / 1e9;
    std::printf("  fileSum: %.3f s, %.2f GB/s; cat > /dev/null: %.3f s, %.2f GB/s\n", best, sumRate,
                catBest, 256.0 * kMiB / catBest / 1e9);
    verdict(sumRate >= 1.0);

    // (b) Per-block overhead of a 64 MiB upload.
    std::printf("(b) 64 MiB upload, flash-loader-cli to an unpaced flash-unit-sim\n");
    const UploadRun run64 = upload(dir.path(), up64, 64 * kMiB, {});
    double ddSeconds = 0;
    {
        Child sink;
        const auto device = startUnit(sink, {"--silent"});
        Child dd;
        if (!device || !dd.start({"/bin/dd", "if=" + str(up64), "of=" + *device, "bs=2000"}, {}))
            return 2;
        rusage u{};
        if (dd.finish(u, 600000) != 0)
            std::fprintf(stderr, "bench_transfer: dd failed\n");
        ddSeconds = secondsSince(dd.started(), dd.ended());
    }
    // The same bytes, header first, into a unit that receives and checks them: what the unit
    // itself can take, an upper bound for any loader.
    double ddUnitSeconds = 0;
    bool ddUnitOk = false;
    {
        const QString withHeader = dir.filePath(QStringLiteral("with-header.bin"));
        QFile out(withHeader);
        QFile in(up64);
        if (!out.open(QIODevice::WriteOnly) || !in.open(QIODevice::ReadOnly))
            return 2;
        const flash::FileSum sum = flash::fileSum(up64);
        out.write(QStringLiteral("LOADR\rLF 0x0 %1 %2 BENCH\r")
                      .arg(sum.size)
                      .arg(sum.checksum, 0, 16)
                      .toLatin1());
        while (!in.atEnd())
            out.write(in.read(1 << 20));
        out.close();
        Child unit;
        const auto device = startUnit(unit, {"--program-ms", "20"});
        Child dd;
        if (!device ||
            !dd.start({"/bin/dd", "if=" + str(withHeader), "of=" + *device, "bs=2000"}, {}))
            return 2;
        rusage u{};
        dd.finish(u, 600000);
        ddUnitSeconds = secondsSince(dd.started(), dd.ended());
        while (auto line = unit.readLine(5000)) {
            if (line->rfind("upload 1 ", 0) == 0) {
                ddUnitOk = line->find(" ok ") != std::string::npos;
                break;
            }
        }
        QFile::remove(withHeader);
    }
    const double ddUnitRate = 64.0 * kMiB / ddUnitSeconds / 1e6;
    const double ddRate = 64.0 * kMiB / ddSeconds / 1e6;
    const double toolRate =
        run64.blockSeconds > 0 ? run64.blockBytes / run64.blockSeconds / 1e6 : 0;
    std::printf("  runner: exit %d, image %s, header %s; block phase %.0f bytes in %.3f s: "
                "%.1f MB/s (%.1f us per block)\n",
                run64.exitStatus, run64.imageIdentical ? "identical" : "DIFFERENT",
                run64.ok ? "true" : "UNTRUE", run64.blockBytes, run64.blockSeconds, toolRate,
                run64.blockBytes > 0 ? run64.blockSeconds / (run64.blockBytes / 2000) * 1e6 : 0);
    std::printf("  runner's processor time in the block phase: %.3f s (%.0f %% of one core)\n",
                run64.blockCpu,
                run64.blockSeconds > 0 ? run64.blockCpu / run64.blockSeconds * 100 : 0);
    std::printf("  dd bs=2000 into the silent unit: %.3f s, %.1f MB/s; runner/dd = %.2f\n",
                ddSeconds, ddRate, toolRate / ddRate);
    std::printf("  dd bs=2000 into a receiving unit (header %s): %.3f s, %.1f MB/s; runner/that = "
                "%.2f\n",
                ddUnitOk ? "true" : "UNTRUE", ddUnitSeconds, ddUnitRate, toolRate / ddUnitRate);
    verdict(toolRate >= ddRate / 2);

    // (c) Processor time at 115200 baud.
    std::printf("(c) 256 KiB upload to flash-unit-sim --baud 115200\n");
    const UploadRun run256k = upload(dir.path(), up256k, 256 * 1024, {"--baud", "115200"});
    const double blockShare =
        run256k.blockSeconds > 0 ? run256k.blockCpu / run256k.blockSeconds * 100 : -1;
    std::printf("  runner: exit %d, image %s, header %s; block phase %.2f s with %.3f s of "
                "processor time: %.2f %% of one core\n",
                run256k.exitStatus, run256k.imageIdentical ? "identical" : "DIFFERENT",
                run256k.ok ? "true" : "UNTRUE", run256k.blockSeconds, run256k.blockCpu, blockShare);
    std::printf("  whole run (start-up, probe, pauses, recovery): %.2f s, %.3f s of processor "
                "time: %.2f %%\n",
                run256k.totalSeconds, run256k.totalCpu,
                run256k.totalCpu / run256k.totalSeconds * 100);
    verdict(blockShare >= 0 && blockShare < 5);

    // (d) Peak memory.
    std::printf("(d) peak memory, 64 MiB upload minus 1 MiB upload\n");
    const UploadRun run1 = upload(dir.path(), up1, kMiB, {});
    const long diff = run64.maxRssKiB - run1.maxRssKiB;
    std::printf("  1 MiB: %ld KiB (exit %d, image %s); 64 MiB: %ld KiB; difference %ld KiB\n",
                run1.maxRssKiB, run1.exitStatus, run1.imageIdentical ? "identical" : "DIFFERENT",
                run64.maxRssKiB, diff);
    verdict(diff < 2048);
    return 0;
}
