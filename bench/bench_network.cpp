// bench_network: uploads to units on a serial device server against the same upload on a local
// line, measured in the same run.
//
// Upload: one image to one simulated unit paced at the line rate, at each rate, reached
//   local      over its pseudo-terminal (the anchor),
//   ser2net    over rfc2217:// through ser2net on the loopback interface,
//   ser2net+20 the same behind a proxy that delays each way by 10 ms (a round trip of 20 ms),
//   socat      over socket:// through socat, and socat+20 behind the proxy.
// For each it prints the upload's time as the run's record gives it (from "upload-begin" to
// "upload-end", which includes the loader's 100 ms pause once the progress shows) and as the
// unit saw it (from the header to the last byte it took, which includes the loader's 600 ms of
// pauses after the header), the line time of the bytes (10 bits a byte), the efficiencies
// (line time / time) and the speed against local (local's time / this time).
// Many units: N units, each served by its own RFC 2217 server (the simulated unit's own, or one
// ser2net for all), take an image from one runner, against one of them alone.
// Not a test: it fails only when a run fails or an image does not arrive whole.
//
//   bench_network [--quick] [--rates R,R] [--kib N] [--units N] [--many-kib N]
//                 [--many-server sim|ser2net] [--no-socat]
//     (default: rates 115200,921600; 1024 KiB; 32 units of 256 KiB at 921600 served by the
//      simulated units; --quick: 64 KiB, 8 units of 32 KiB)

#include "DelayProxy.h"
#include "EngineFixture.h"
#include "ServerPrograms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace flash::test;
using namespace flash::bench;

namespace {

constexpr int kProgramMs = 100;
// The loader's pauses after the header that the unit's time includes.
constexpr double kHeaderPausesS = 0.6;
constexpr std::chrono::milliseconds kOneWay{10};

struct Options {
    QList<int> rates{115200, 921600};
    int kib = 1024;
    int units = 32;
    int manyKib = 256;
    int manyRate = 921600;
    bool manyBySer2net = false;
    bool socat = true;
};

// What one runner's run gave, per unit.
struct RunResult {
    bool ok = false;
    double runS = 0;
    std::vector<double> loaderS; // the record's upload time, per port
    std::vector<double> unitS;   // header to last byte at the unit, per unit
    QByteArray failure;
};

double lineSeconds(qint64 bytes, int rate) {
    return double(bytes) * 10.0 / double(rate);
}

QStringList simOptions(int rate) {
    return {QStringLiteral("--baud"), QString::number(rate), QStringLiteral("--program-ms"),
            QString::number(kProgramMs)};
}

// The "upload-end" records of a run's log, in the order of `ports`.
std::vector<double> loaderSeconds(const QString& log, const QStringList& ports) {
    std::vector<double> seconds(ports.size(), -1);
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return seconds;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        const qsizetype i = ports.indexOf(o.value(QLatin1String("port")).toString());
        if (i >= 0 && o.value(QLatin1String("event")).toString() == QLatin1String("upload-end") &&
            o.value(QLatin1String("complete")).toBool())
            seconds[i] = o.value(QLatin1String("seconds")).toDouble();
    }
    return seconds;
}

// One runner for the ports, watching the units as it runs (the moment of the header and of the
// last byte); each of `sims` must then hold `image` as its newest upload.
RunResult runUpload(const QStringList& ports, int rate, const QString& dir,
                    const std::vector<SimUnit*>& sims, const QByteArray& image) {
    const QString log = dir + QStringLiteral("/run.log");
    QFile::remove(log);
    QStringList arguments{QStringLiteral("--baud"), QString::number(rate), QStringLiteral("--log"),
                          log};
    for (const QString& port : ports)
        arguments << QStringLiteral("--port") << port;
    arguments << QStringLiteral("flash.sld");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FLASHLOADER_CLOCK_SCALE")); // the loader's real pauses
    for (SimUnit* sim : sims)
        sim->forgetOutput();
    const std::size_t n = sims.size();
    std::vector<int> uploadsBefore(n);
    for (std::size_t i = 0; i < n; ++i)
        uploadsBefore[i] = int(sims[i]->uploads().size());
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(dir);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), arguments);
    std::vector<qint64> headerAt(n, -1);
    std::vector<qint64> takenAt(n, -1);
    while (!cli.waitForFinished(1) && clock.elapsed() < 900000) {
        QCoreApplication::processEvents();
        for (std::size_t i = 0; i < n; ++i) {
            const QString out = sims[i]->output();
            if (headerAt[i] < 0 && out.contains(QLatin1String("receiving upload")))
                headerAt[i] = clock.elapsed();
            if (takenAt[i] < 0 && out.contains(QLatin1String("\nupload ")))
                takenAt[i] = clock.elapsed();
        }
    }
    RunResult r;
    r.runS = double(clock.elapsed()) / 1000.0;
    r.loaderS = loaderSeconds(log, ports);
    int whole = 0;
    for (std::size_t i = 0; i < n; ++i) {
        whole += sims[i]->image(uploadsBefore[i] + 1) == image ? 1 : 0;
        r.unitS.push_back(
            takenAt[i] >= 0 && headerAt[i] >= 0 ? double(takenAt[i] - headerAt[i]) / 1000.0 : -1);
    }
    const bool timed =
        std::none_of(r.unitS.begin(), r.unitS.end(), [](double s) { return s < 0; }) &&
        std::none_of(r.loaderS.begin(), r.loaderS.end(), [](double s) { return s < 0; });
    r.ok =
        cli.exitCode() == 0 && cli.exitStatus() == QProcess::NormalExit && whole == int(n) && timed;
    if (!r.ok)
        r.failure = QByteArray("exit ") + QByteArray::number(cli.exitCode()) + ", " +
                    QByteArray::number(whole) + " of " + QByteArray::number(qsizetype(n)) +
                    " images whole\n" + cli.readAllStandardOutput() + cli.readAllStandardError();
    return r;
}

double slowest(const std::vector<double>& s) {
    return s.empty() ? 0 : *std::max_element(s.begin(), s.end());
}

void writeImage(const QString& dir, const QByteArray& image) {
    writeTestFile(dir + QStringLiteral("/image.bin"), image);
    writeTestFile(dir + QStringLiteral("/flash.sld"),
                  "_TC \"LOADR^M\"\n_LF image.bin\n_LA 0x10000\n_LV bench\n_LD\n");
}

// One way of reaching the unit.
struct Route {
    const char* name;
    bool server; // through a device server
    bool rfc2217;
    bool delayed;
};

bool benchRate(int rate, const Options& o, const QString& dir) {
    const QByteArray image = testImage(qsizetype(o.kib) * 1024);
    writeImage(dir, image);
    const double line = lineSeconds(image.size(), rate);
    std::vector<Route> routes{{"local", false, false, false},
                              {"ser2net", true, true, false},
                              {"ser2net+20ms", true, true, true}};
    if (o.socat)
        routes.insert(routes.end(),
                      {{"socat", true, false, false}, {"socat+20ms", true, false, true}});
    double localLoader = 0;
    double localUnit = 0;
    bool ok = true;
    for (const Route& route : routes) {
        SimUnit sim;
        if (!sim.start(simOptions(rate), 60)) {
            std::fprintf(stderr, "bench_network: the simulated unit did not start\n");
            return false;
        }
        ServerProgram server;
        std::unique_ptr<DelayProxy> proxy;
        QString port = sim.device();
        if (route.server) {
            const auto kind =
                route.rfc2217 ? ServerProgram::Kind::Rfc2217 : ServerProgram::Kind::RawSocket;
            const QList<quint16> served = server.start(kind, QStringList{sim.device()});
            if (served.isEmpty()) {
                std::fprintf(stderr, "bench_network: the device server did not start: %s\n",
                             qPrintable(server.error()));
                return false;
            }
            int at = served.first();
            if (route.delayed) {
                proxy = std::make_unique<DelayProxy>(at, kOneWay);
                at = proxy->port();
            }
            port = QStringLiteral("%1://127.0.0.1:%2")
                       .arg(route.rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("socket"))
                       .arg(at);
        }
        const RunResult r = runUpload({port}, rate, dir, {&sim}, image);
        if (!r.ok) {
            std::printf("%8d %-13s failed: %s\n", rate, route.name, r.failure.constData());
            ok = false;
            continue;
        }
        const double loader = r.loaderS.front();
        const double unit = r.unitS.front();
        if (!route.server) {
            localLoader = loader;
            localUnit = unit;
        }
        std::printf("%8d %-13s %9.2f %9.2f %9.2f %9.3f %9.3f %9.3f %9.3f %9.3f %8.2f\n", rate,
                    route.name, loader, unit, line, line / loader, line / unit,
                    line / (unit - kHeaderPausesS), localLoader / loader, localUnit / unit, r.runS);
        std::fflush(stdout);
    }
    return ok;
}

// Starts `count` units paced at `rate`, each served over RFC 2217 (by itself or by `ser2net`);
// their ports, empty when one did not start.
QStringList startMany(int count, int rate, bool bySer2net, ServerProgram& ser2net,
                      std::vector<std::unique_ptr<SimUnit>>& sims) {
    QStringList ports;
    QStringList devices;
    for (int i = 0; i < count; ++i) {
        QStringList options = simOptions(rate);
        if (!bySer2net)
            options << QStringLiteral("--listen-rfc2217") << QStringLiteral("0");
        sims.push_back(std::make_unique<SimUnit>());
        if (!sims.back()->start(options, 61 + i))
            return {};
        devices << sims.back()->device();
        const QString port =
            bySer2net ? QString() : servedAt(*sims.back(), QStringLiteral("rfc2217"));
        if (!bySer2net && port.isEmpty())
            return {};
        ports << port;
    }
    if (bySer2net) {
        const QList<quint16> served = ser2net.start(ServerProgram::Kind::Rfc2217, devices);
        if (served.isEmpty()) {
            std::fprintf(stderr, "bench_network: the device server did not start: %s\n",
                         qPrintable(ser2net.error()));
            return {};
        }
        for (int i = 0; i < count; ++i)
            ports[i] = QStringLiteral("rfc2217://127.0.0.1:%1").arg(served[i]);
    }
    return ports;
}

bool benchMany(const Options& o, const QString& dir) {
    const QByteArray image = testImage(qsizetype(o.manyKib) * 1024, 2);
    writeImage(dir, image);
    ServerProgram ser2net;
    std::vector<std::unique_ptr<SimUnit>> owned;
    const QStringList ports = startMany(o.units, o.manyRate, o.manyBySer2net, ser2net, owned);
    if (ports.isEmpty()) {
        std::fprintf(stderr, "bench_network: the units did not start\n");
        return false;
    }
    std::vector<SimUnit*> sims;
    for (const auto& sim : owned)
        sims.push_back(sim.get());
    std::printf("\n%d KiB at %d baud to units served over RFC 2217 by %s on the loopback "
                "interface (line time %.2f s)\n",
                o.manyKib, o.manyRate, o.manyBySer2net ? "one ser2net" : "each unit itself",
                lineSeconds(image.size(), o.manyRate));
    std::printf("%6s %9s %9s %9s %8s\n", "units", "loader s", "unit s", "run s", "x alone");
    const RunResult alone = runUpload({ports.first()}, o.manyRate, dir, {sims.front()}, image);
    if (!alone.ok) {
        std::printf("%6d failed: %s\n", 1, alone.failure.constData());
        return false;
    }
    std::printf("%6d %9.2f %9.2f %9.2f %8.2f\n", 1, alone.loaderS.front(), alone.unitS.front(),
                alone.runS, 1.0);
    std::fflush(stdout);
    const RunResult all = runUpload(ports, o.manyRate, dir, sims, image);
    if (!all.ok) {
        std::printf("%6d failed: %s\n", o.units, all.failure.constData());
        return false;
    }
    std::printf("%6d %9.2f %9.2f %9.2f %8.2f   (the slowest unit; x alone = run s / run s alone, "
                "goal at most 1.15)\n",
                o.units, slowest(all.loaderS), slowest(all.unitS), all.runS, all.runS / alone.runS);
    std::printf("upload at the slowest unit against alone: %.2f\n",
                slowest(all.unitS) / alone.unitS.front());
    return true;
}

bool parse(const QStringList& args, Options& o) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool valued = i + 1 < args.size();
        if (a == QLatin1String("--quick")) {
            o.kib = 64;
            o.units = 8;
            o.manyKib = 32;
        } else if (a == QLatin1String("--no-socat")) {
            o.socat = false;
        } else if (a == QLatin1String("--rates") && valued) {
            o.rates.clear();
            for (const QString& r : args[++i].split(QLatin1Char(',')))
                o.rates << r.toInt();
        } else if (a == QLatin1String("--kib") && valued) {
            o.kib = args[++i].toInt();
        } else if (a == QLatin1String("--units") && valued) {
            o.units = args[++i].toInt();
        } else if (a == QLatin1String("--many-kib") && valued) {
            o.manyKib = args[++i].toInt();
        } else if (a == QLatin1String("--many-server") && valued) {
            o.manyBySer2net = args[++i] == QLatin1String("ser2net");
        } else {
            return false;
        }
    }
    return o.kib > 0 && o.units >= 0 && o.manyKib > 0 &&
           std::none_of(o.rates.begin(), o.rates.end(), [](int r) { return r <= 0; });
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app.arguments().mid(1), o)) {
        std::fprintf(stderr, "usage: bench_network [--quick] [--rates R,R] [--kib N] [--units N] "
                             "[--many-kib N] [--many-server sim|ser2net] [--no-socat]\n");
        return 2;
    }
    QTemporaryDir dir;
    std::printf(
        "%d KiB to one unit paced at the rate. loader s: the record's upload-begin to upload-end "
        "(with the loader's 100 ms pause); unit s: the header to the last byte at the unit (with "
        "the loader's 600 ms of pauses); line s: bytes x 10 / rate; eff = line s / time, stream = "
        "line s / (unit s - 0.6); x local = local's time / this time (goal through the 20 ms "
        "round trip: at least 0.95 at 115200, 0.90 at 921600). Locally the record's upload ends "
        "once "
        "the last block is in the pseudo-terminal's buffer, before the unit has it, so x loc ldr "
        "understates the network routes; x loc unit compares what the units took.\n",
        o.kib);
    std::printf("%8s %-13s %9s %9s %9s %9s %9s %9s %9s %9s %8s\n", "rate", "route", "loader s",
                "unit s", "line s", "eff ldr", "eff unit", "stream", "x loc ldr", "x loc unit",
                "run s");
    bool ok = true;
    for (const int rate : o.rates)
        ok = benchRate(rate, o, dir.path()) && ok;
    if (o.units > 0)
        ok = benchMany(o, dir.path()) && ok;
    return ok ? 0 : 1;
}
