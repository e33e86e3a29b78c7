// bench_transfer: figures for the file transfer, each beside an anchor measured in the same run.
// Not a test: it prints what it measures and never fails on a figure (only on a broken set-up).
// Build it in a Release or RelWithDebInfo build directory.
//
//  (a) The checksum: start-to-header time of the console runner for a cached 256 MiB file minus
//      that for a 1-byte file (the same script, the same unit), against `cat FILE > /dev/null`.
//      Target: at most 3 times cat's time. Beside it one pass of the sum in this process.
//  (b) The block phase of a 64 MiB upload from the console runner into a minimal unit that only
//      reads (a small reader on the pseudo-terminal's master, not the simulated unit), against
//      `dd bs=2000` into the same kind of sink: throughput and processor time per 2000-byte
//      block, on a quiet machine and with one core kept busy. Targets: CPU per block at most
//      1.3 times dd's; throughput at least 0.8 times dd's with one core busy.
//  (c) Processor time of the runner during a paced upload (256 KiB to flash-unit-sim --baud
//      115200). Target: under 5 % of one core.
//  (d) Peak memory (VmHWM of the runner, read before it is reaped) of a 64 MiB upload against a
//      1 MiB upload. Target: flat (under 2 MiB more).
//  (e) Linear cost: processor time per block of a 16 MiB upload against a 64 MiB upload.
//
// Every figure is the median of a few runs. The programs measured can be replaced through the
// environment (BENCH_CLI, BENCH_SIM), so that another build can be measured the same way.
//
// `bench_transfer --sink` only starts the minimal unit, prints its device and serves until it is
// stopped: for counting the runner's system calls with strace. `bench_transfer --blocks [PAIRS]`
// only measures (b) on the quiet machine, as PAIRS (default 9) runner/dd pairs, and prints the
// median of the pairs' ratios of processor time per block and their range, and the context
// switches and write calls per block of both.

#include "transfer/FileFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t0, SteadyClock::time_point t1) {
    return std::chrono::duration<double>(t1 - t0).count();
}

std::string program(const char* variable, const char* builtIn) {
    const char* chosen = std::getenv(variable);
    return chosen && *chosen ? chosen : builtIn;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What the scheduler has counted for a running process so far, summed over its threads: its
// running time (in nanoseconds; the clock ticks of /proc/PID/stat are 10 ms, too coarse for the
// tenth of a second an upload's block phase takes) and how often it was put on a processor.
struct Scheduled {
    double cpuSeconds = -1;
    long long runs = 0;
};

// The write system calls a process has made so far (also readable while it is a zombie).
long long writeCalls(pid_t pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscw:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

Scheduled scheduled(pid_t pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    Scheduled total;
    if (threads.isEmpty())
        return total;
    qint64 nanoseconds = 0;
    for (const QString& thread : threads) {
        QFile schedstat(tasks.filePath(thread + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue; // a thread that has just ended
        const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
        nanoseconds += fields.value(0).toLongLong();
        total.runs += fields.value(2).toLongLong();
    }
    total.cpuSeconds = static_cast<double>(nanoseconds) / 1e9;
    return total;
}

double cpuSeconds(pid_t pid) {
    return scheduled(pid).cpuSeconds;
}

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory of a process that has ended but is not reaped yet, in KiB.
long peakKiB(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A child process with its standard output on a pipe, read line by line.
class Child {
public:
    ~Child() { stop(); }

    bool start(const std::vector<std::string>& args, const std::string& cwd = {}) {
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
        started_ = SteadyClock::now();
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        out_ = fds[0];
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

    // Waits for its end: exit status (or -1), its resource use and its peak memory (VmHWM).
    int finish(rusage& usage, int timeoutMs) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            // The peak is read while the child lives (a zombie has no memory figures left);
            // it only grows, so the last reading is the child's own peak up to its last
            // moments, without the parent's peak that ru_maxrss carries after posix_spawn.
            peakKiB_ = std::max(peakKiB_, peakKiB(pid_));
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                ended_ = SteadyClock::now();
                writes_ = writeCalls(pid_);
                int status = 0;
                ::wait4(pid_, &status, 0, &usage);
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (SteadyClock::now() > deadline) {
                std::fprintf(stderr, "bench_transfer: child %d timed out\n", pid_);
                stop();
                return -1;
            }
            while (readLine(5)) {
            }
        }
        return -1;
    }
    SteadyClock::time_point ended() const { return ended_; }
    long peak() const { return peakKiB_; }
    long long writes() const { return writes_; } // all its write calls, once it ended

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
    long peakKiB_ = -1;
    long long writes_ = 0;
};

// A minimal unit on a pseudo-terminal's master, served by a thread: it answers every carriage
// return with both prompt characters, takes an upload header line ("LF ADDR SIZE SUM VERSION")
// and then only reads the image's bytes, in large reads, counting them. As a plain sink it reads
// and discards everything. It marks the moments the header arrives and the image reaches 10 %
// and 100 %, with the processor time of a watched process at those two moments.
class MiniUnit {
public:
    explicit MiniUnit(bool sinkOnly) : sinkOnly_(sinkOnly) {}
    ~MiniUnit() { stop(); }

    bool start() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return false;
        device_ = ::ptsname(master_);
        // A raw line for dd (the loader sets its own framing); held open so that the master
        // never sees a hang-up between two writers.
        slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            return false;
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void stop() {
        if (thread_.joinable()) {
            const char c = 0;
            (void)!::write(stopPipe_[1], &c, 1);
            thread_.join();
        }
        for (int* fd : {&master_, &slave_, &stopPipe_[0], &stopPipe_[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    const std::string& device() const { return device_; }
    void watch(pid_t pid) { watched_.store(pid); }

    struct Marks {
        std::optional<SteadyClock::time_point> header;
        std::optional<SteadyClock::time_point> at10;
        std::optional<SteadyClock::time_point> at100;
        double cpu10 = 0;
        double cpu100 = 0;
        long long runs10 = 0; // times the runner was put on a processor
        long long runs100 = 0;
        long long writes10 = 0; // the runner's write calls
        long long writes100 = 0;
        long long size = 0;
        long long bytes10 = 0;
        long long received = 0;
    };
    Marks marks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return marks_;
    }
    // Waits until the header has arrived (true) or the time is up.
    bool waitHeader(int timeoutMs) {
        return waitFor([this] { return marks_.header.has_value(); }, timeoutMs);
    }
    bool waitImage(int timeoutMs) {
        return waitFor([this] { return marks_.at100.has_value(); }, timeoutMs);
    }

private:
    template <typename F> bool waitFor(F done, int timeoutMs) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done())
                    return true;
            }
            if (SteadyClock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void answer() {
        static constexpr char kPrompts[] = "\r\n#>";
        (void)!::write(master_, kPrompts, sizeof kPrompts - 1);
    }

    void mark(std::optional<SteadyClock::time_point>& at, double& cpu, long long& runs,
              long long& writes) {
        at = SteadyClock::now();
        const pid_t pid = watched_.load();
        const Scheduled now = pid > 0 ? scheduled(pid) : Scheduled{0, 0};
        cpu = now.cpuSeconds;
        runs = now.runs;
        writes = pid > 0 ? writeCalls(pid) : 0;
    }

    void serve() {
        std::vector<char> buf(1 << 16);
        std::string line;
        long long left = 0; // image bytes still to come
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Nobody holds the other side for the moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n <= 0)
                continue;
            if (sinkOnly_)
                continue;
            for (ssize_t i = 0; i < n;) {
                if (left > 0) {
                    const long long take = std::min<long long>(left, n - i);
                    left -= take;
                    i += static_cast<ssize_t>(take);
                    std::lock_guard<std::mutex> lock(mutex_);
                    marks_.received += take;
                    if (!marks_.at10 && marks_.received * 10 >= marks_.size) {
                        marks_.bytes10 = marks_.received;
                        mark(marks_.at10, marks_.cpu10, marks_.runs10, marks_.writes10);
                    }
                    if (left == 0)
                        mark(marks_.at100, marks_.cpu100, marks_.runs100, marks_.writes100);
                    continue;
                }
                const char c = buf[static_cast<std::size_t>(i++)];
                if (c != '\r') {
                    line.push_back(c);
                    continue;
                }
                if (line.rfind("LF ", 0) == 0) {
                    // LF ADDRESS SIZE SUM VERSION
                    char address[64] = {};
                    long long size = 0;
                    if (std::sscanf(line.c_str(), "LF %63s %lld", address, &size) == 2) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        marks_ = Marks{};
                        marks_.size = size;
                        marks_.header = SteadyClock::now();
                        left = size;
                        if (size == 0)
                            mark(marks_.at100, marks_.cpu100, marks_.runs100, marks_.writes100);
                    }
                } else {
                    answer();
                }
                line.clear();
            }
        }
    }

    bool sinkOnly_;
    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string device_;
    std::thread thread_;
    std::mutex mutex_;
    Marks marks_;
    std::atomic<pid_t> watched_{-1};
};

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

// The upload script for `file`, written into its directory.
std::string writeScript(const QString& file) {
    const QString script = QFileInfo(file).absolutePath() + QStringLiteral("/upload-") +
                           QFileInfo(file).baseName() + QStringLiteral(".sld");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write("_LP 1\n_LF " + QFile::encodeName(QFileInfo(file).fileName()) +
            "\n_LA 0x0\n_LV BENCH\n_LD\n");
    return str(script);
}

// A process that keeps one core busy while it lives.
class Spinner {
public:
    Spinner() {
        pid_ = ::fork();
        if (pid_ == 0) {
            volatile unsigned long x = 0;
            for (;;)
                x = x + 1;
        }
    }
    ~Spinner() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

struct UploadRun {
    bool ok = false;         // exit status 0 and every byte arrived
    double blockSeconds = 0; // from 10 % of the image received to 100 %
    double blockBytes = 0;
    double blockCpu = 0;       // processor seconds of the runner between those moments
    long long blockRuns = 0;   // times the runner was put on a processor between them
    long long blockWrites = 0; // the runner's write calls between them
    double headerSeconds = 0;  // from the runner's start to the header's arrival
    long peakKiB = -1;
};

// Uploads `file` (of `size` bytes) with the console runner into the minimal unit. With
// `toHeader`, the runner is stopped once the header has arrived.
UploadRun uploadToSink(const QString& file, bool toHeader = false) {
    UploadRun run;
    MiniUnit unit(false);
    if (!unit.start())
        return run;
    const std::string script = writeScript(file);
    Child cli;
    if (!cli.start({program("BENCH_CLI", FLASH_LOADER_CLI_PATH), "--port", unit.device(), script},
                   str(QFileInfo(file).absolutePath())))
        return run;
    unit.watch(cli.pid());
    if (!unit.waitHeader(120000))
        return run;
    MiniUnit::Marks m = unit.marks();
    run.headerSeconds = secondsSince(cli.started(), *m.header);
    if (toHeader) {
        cli.stop();
        run.ok = true;
        return run;
    }
    unit.waitImage(600000);
    rusage usage{};
    const int status = cli.finish(usage, 600000);
    m = unit.marks();
    run.peakKiB = cli.peak();
    run.ok = status == 0 && m.at100 && m.received == m.size;
    if (m.at10 && m.at100) {
        run.blockSeconds = secondsSince(*m.at10, *m.at100);
        run.blockBytes = static_cast<double>(m.size - m.bytes10);
        run.blockCpu = m.cpu100 - m.cpu10;
        run.blockRuns = m.runs100 - m.runs10;
        run.blockWrites = m.writes100 - m.writes10;
    }
    return run;
}

struct DdRun {
    double seconds = 0;
    double cpu = 0;
    long long runs = 0;   // context switches: times it was put on a processor again
    long long writes = 0; // write calls
};

DdRun ddToSink(const QString& file) {
    DdRun run;
    MiniUnit sink(true);
    if (!sink.start())
        return run;
    Child dd;
    if (!dd.start({"/bin/dd", "if=" + str(file), "of=" + sink.device(), "bs=2000"}))
        return run;
    rusage usage{};
    if (dd.finish(usage, 600000) != 0)
        std::fprintf(stderr, "bench_transfer: dd failed\n");
    run.seconds = secondsSince(dd.started(), dd.ended());
    run.cpu = cpuSeconds(usage);
    run.runs = usage.ru_nvcsw + usage.ru_nivcsw;
    run.writes = dd.writes();
    return run;
}

double catSeconds(const QString& file) {
    Child cat;
    if (!cat.start({"/bin/sh", "-c", "exec cat \"$0\" > /dev/null", str(file)}))
        return 0;
    rusage u{};
    cat.finish(u, 60000);
    return secondsSince(cat.started(), cat.ended());
}

// The paced upload through the simulated unit: processor share of the runner in the block
// phase (from the 10 % progress line to the 100 % line).
struct PacedRun {
    bool ok = false;
    double blockSeconds = 0;
    double blockCpu = 0;
    double totalSeconds = 0;
    double totalCpu = 0;
};

PacedRun pacedUpload(const QString& file) {
    PacedRun run;
    Child unit;
    if (!unit.start(
            {program("BENCH_SIM", FLASH_UNIT_SIM_PATH), "--program-ms", "20", "--baud", "115200"}))
        return run;
    const auto device = unit.readLine(5000);
    if (!device)
        return run;
    const QString script = QFileInfo(file).absolutePath() + QStringLiteral("/paced.sld");
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return run;
        f.write("_TC \"LOADR^M\"\n_LP 1\n_LF " + QFile::encodeName(QFileInfo(file).fileName()) +
                "\n_LA 0x0\n_LV BENCH\n_LD\n");
    }
    Child cli;
    if (!cli.start({program("BENCH_CLI", FLASH_LOADER_CLI_PATH), "--port", *device, str(script)},
                   str(QFileInfo(file).absolutePath())))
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
    const int status = cli.finish(usage, 600000);
    run.totalSeconds = secondsSince(cli.started(), cli.ended());
    run.totalCpu = cpuSeconds(usage);
    if (t10 && t100) {
        run.blockSeconds = secondsSince(*t10, *t100);
        run.blockCpu = cpu100 - cpu10;
    }
    while (auto line = unit.readLine(5000)) {
        if (line->rfind("upload 1 ", 0) == 0) {
            run.ok = status == 0 && line->find(" ok ") != std::string::npos;
            break;
        }
    }
    return run;
}

void verdict(bool met) {
    std::printf("  -> %s\n", met ? "target met" : "TARGET MISSED");
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct BlockFigures {
    double runnerRate = 0;  // MB/s
    double runnerCpuUs = 0; // per block
    double ddRate = 0;
    double ddCpuUs = 0;
    bool ok = true;
    long peakKiB = 0;
};

BlockFigures blockPhase(const QString& file, qint64 size, int rounds) {
    std::vector<double> rate, cpu, ddRate, ddCpu, peak;
    BlockFigures f;
    for (int i = 0; i < rounds; ++i) {
        const UploadRun run = uploadToSink(file);
        f.ok = f.ok && run.ok;
        if (run.blockSeconds > 0) {
            rate.push_back(run.blockBytes / run.blockSeconds / 1e6);
            cpu.push_back(run.blockCpu / (run.blockBytes / 2000) * 1e6);
        }
        peak.push_back(static_cast<double>(run.peakKiB));
        const DdRun dd = ddToSink(file);
        if (dd.seconds > 0) {
            ddRate.push_back(static_cast<double>(size) / dd.seconds / 1e6);
            ddCpu.push_back(dd.cpu / (static_cast<double>(size) / 2000) * 1e6);
        }
    }
    f.runnerRate = median(rate);
    f.runnerCpuUs = median(cpu);
    f.ddRate = median(ddRate);
    f.ddCpuUs = median(ddCpu);
    f.peakKiB = static_cast<long>(median(peak));
    return f;
}

void printBlock(const char* setting, const BlockFigures& f) {
    std::printf("  %s: runner %.1f MB/s, dd %.1f MB/s: throughput %.2f x dd; CPU per block "
                "runner %.1f us, dd %.1f us: %.2f x dd%s\n",
                setting, f.runnerRate, f.ddRate, f.ddRate > 0 ? f.runnerRate / f.ddRate : 0,
                f.runnerCpuUs, f.ddCpuUs, f.ddCpuUs > 0 ? f.runnerCpuUs / f.ddCpuUs : 0,
                f.ok ? "" : " (AN UPLOAD FAILED)");
}

// (b) alone, pair by pair: each runner upload beside a dd run of the same file.
int blockPairs(int pairs) {
    QTemporaryDir dir;
    const QString up64 = dir.filePath(QStringLiteral("up64.bin"));
    constexpr qint64 kSize = 64 * 1024 * 1024;
    if (!dir.isValid() || !writePattern(up64, kSize, 2))
        return 2;
    std::printf("runner %s; load average at start %.2f\n",
                program("BENCH_CLI", FLASH_LOADER_CLI_PATH).c_str(), loadAverage());
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        const UploadRun run = uploadToSink(up64);
        const DdRun dd = ddToSink(up64);
        if (!run.ok || run.blockBytes <= 0 || dd.seconds <= 0) {
            std::fprintf(stderr, "bench_transfer: pair %d failed\n", i + 1);
            return 1;
        }
        const double runnerBlocks = run.blockBytes / 2000;
        const double ddBlocks = static_cast<double>(kSize) / 2000;
        const double runnerUs = run.blockCpu / runnerBlocks * 1e6;
        const double ddUs = dd.cpu / ddBlocks * 1e6;
        ratios.push_back(runnerUs / ddUs);
        std::printf("  pair %d: runner %.1f us, dd %.1f us per block: %.2f x dd; per block "
                    "context switches runner %.2f, dd %.2f; write calls runner %.2f, dd %.2f\n",
                    i + 1, runnerUs, ddUs, runnerUs / ddUs,
                    static_cast<double>(run.blockRuns) / runnerBlocks,
                    static_cast<double>(dd.runs) / ddBlocks,
                    static_cast<double>(run.blockWrites) / runnerBlocks,
                    static_cast<double>(dd.writes) / ddBlocks);
    }
    std::printf("CPU per block: median %.2f x dd (%.2f-%.2f); load average at end %.2f\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), loadAverage());
    return 0;
}

int serveSink() {
    MiniUnit unit(false);
    if (!unit.start())
        return 2;
    std::printf("%s\n", unit.device().c_str());
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--sink") == 0)
        return serveSink();
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--blocks") == 0)
        return blockPairs(argc > 2 ? std::max(1, std::atoi(argv[2])) : 9);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    constexpr int kRounds = 3;
    const QString big = dir.filePath(QStringLiteral("sum256.bin"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.bin"));
    const QString up64 = dir.filePath(QStringLiteral("up64.bin"));
    const QString up16 = dir.filePath(QStringLiteral("up16.bin"));
    const QString up1 = dir.filePath(QStringLiteral("up1.bin"));
    const QString up256k = dir.filePath(QStringLiteral("up256k.bin"));
    constexpr qint64 kMiB = 1024 * 1024;
    if (!writePattern(big, 256 * kMiB, 1) || !writePattern(tiny, 1, 5) ||
        !writePattern(up64, 64 * kMiB, 2) || !writePattern(up16, 16 * kMiB, 6) ||
        !writePattern(up1, kMiB, 3) || !writePattern(up256k, 256 * 1024, 4)) {
        std::fprintf(stderr, "bench_transfer: cannot write the test files\n");
        return 2;
    }
    std::printf("runner %s; load average at start %.2f on %ld cores\n",
                program("BENCH_CLI", FLASH_LOADER_CLI_PATH).c_str(), loadAverage(),
                ::sysconf(_SC_NPROCESSORS_ONLN));

    // (a) The checksum, as the user waits for it: start to header.
    std::printf("(a) checksum of a cached 256 MiB file: start-to-header of the runner minus that "
                "of a 1-byte file, against cat FILE > /dev/null\n");
    catSeconds(big); // into the page cache
    std::vector<double> bigT, tinyT, catT;
    for (int i = 0; i < 5; ++i) {
        const UploadRun b = uploadToSink(big, true);
        const UploadRun t = uploadToSink(tiny, true);
        if (!b.ok || !t.ok) {
            std::fprintf(stderr, "bench_transfer: no header from the runner\n");
            return 2;
        }
        bigT.push_back(b.headerSeconds);
        tinyT.push_back(t.headerSeconds);
        catT.push_back(catSeconds(big));
    }
    // One pass of the sum itself, in this process (the runner makes two before the header).
    std::vector<double> passT;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = SteadyClock::now();
        const flash::FileSum sum = flash::fileSum(big);
        passT.push_back(secondsSince(t0, SteadyClock::now()));
        if (!sum.opened || sum.size != 256 * kMiB)
            return 2;
    }
    const double sumSeconds = median(bigT) - median(tinyT);
    const double catS = median(catT);
    std::printf("  start-to-header: 256 MiB %.3f s, 1 byte %.3f s: checksum %.3f s (%.2f GB/s); "
                "cat %.3f s (%.2f GB/s): %.2f x cat\n",
                median(bigT), median(tinyT), sumSeconds, 256.0 * kMiB / sumSeconds / 1e9, catS,
                256.0 * kMiB / catS / 1e9, sumSeconds / catS);
    std::printf("  one pass of the sum (fileSum): %.3f s, %.2f GB/s: %.2f x cat\n", median(passT),
                256.0 * kMiB / median(passT) / 1e9, median(passT) / catS);
    verdict(sumSeconds <= 3 * catS);

    // (b) The block phase.
    std::printf("(b) block phase of a 64 MiB upload into a minimal sink, against dd bs=2000 into "
                "the same kind of sink (medians of %d)\n",
                kRounds);
    const BlockFigures quiet = blockPhase(up64, 64 * kMiB, kRounds);
    printBlock("quiet", quiet);
    BlockFigures busy;
    {
        Spinner spinner;
        busy = blockPhase(up64, 64 * kMiB, kRounds);
    }
    printBlock("one core busy", busy);
    verdict(quiet.runnerCpuUs <= 1.3 * quiet.ddCpuUs && busy.runnerRate >= 0.8 * busy.ddRate);

    // (c) A paced upload.
    std::printf("(c) 256 KiB upload to flash-unit-sim --baud 115200\n");
    const PacedRun paced = pacedUpload(up256k);
    const double share = paced.blockSeconds > 0 ? paced.blockCpu / paced.blockSeconds * 100 : -1;
    std::printf("  %s; block phase %.2f s with %.3f s of processor time: %.2f %% of one core; "
                "whole run %.2f s, %.3f s: %.2f %%\n",
                paced.ok ? "upload ok" : "UPLOAD FAILED", paced.blockSeconds, paced.blockCpu, share,
                paced.totalSeconds, paced.totalCpu,
                paced.totalSeconds > 0 ? paced.totalCpu / paced.totalSeconds * 100 : 0);
    verdict(share >= 0 && share < 5);

    // (d) Peak memory.
    std::printf("(d) peak memory (VmHWM) of the runner, 64 MiB upload against a 1 MiB upload\n");
    std::vector<double> peak1;
    for (int i = 0; i < kRounds; ++i)
        peak1.push_back(static_cast<double>(uploadToSink(up1).peakKiB));
    const double p1 = median(peak1);
    std::printf("  1 MiB: %.0f KiB; 64 MiB: %ld KiB; difference %.0f KiB: %.3f x\n", p1,
                quiet.peakKiB, static_cast<double>(quiet.peakKiB) - p1,
                p1 > 0 ? static_cast<double>(quiet.peakKiB) / p1 : 0);
    verdict(p1 > 0 && static_cast<double>(quiet.peakKiB) - p1 < 2048);

    // (e) Linear cost.
    std::printf("(e) processor time per block, 16 MiB upload against the 64 MiB upload\n");
    std::vector<double> cpu16;
    for (int i = 0; i < kRounds; ++i) {
        const UploadRun run = uploadToSink(up16);
        if (run.blockBytes > 0)
            cpu16.push_back(run.blockCpu / (run.blockBytes / 2000) * 1e6);
    }
    std::printf("  16 MiB: %.1f us per block; 64 MiB: %.1f us per block: %.2f x\n", median(cpu16),
                quiet.runnerCpuUs, median(cpu16) > 0 ? quiet.runnerCpuUs / median(cpu16) : 0);
    std::printf("load average at end %.2f\n", loadAverage());
    return 0;
}
