// The console runner against units on a serial device server: the simulated unit's
// pseudo-terminal served over the loopback interface by socat (raw TCP, socket://) and by ser2net
// (RFC 2217, rfc2217://), and the names of network ports that are refused.

#include "EngineFixture.h"
#include "ServerPrograms.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace flash::test;

namespace {

QProcessEnvironment fastEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_CLOCK_SCALE"), QStringLiteral("0.05"));
    return env;
}

// A socket listening on the loopback interface that accepts nothing: the system completes
// connections to it (a server that never answers), or, with its queue filled first, leaves
// them unanswered (a host that does not answer).
class SilentListener {
public:
    explicit SilentListener(bool full) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd_, 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        for (int i = 0; full && i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
            fillers_.push_back(filler);
        }
    }
    ~SilentListener() {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};

// The demo of the examples folder, copied into `dir`; the script's path.
QString copyDemo(const QTemporaryDir& dir) {
    for (const char* name : {"demo.sld", "demo.bin", "demo-config.bin"}) {
        if (!QFile::copy(QStringLiteral(FLASH_EXAMPLES_DIR "/") + QLatin1String(name),
                         dir.filePath(QLatin1String(name))))
            return {};
    }
    return dir.filePath(QStringLiteral("demo.sld"));
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(ServerProgram::Kind)

class tst_netport : public QObject {
    Q_OBJECT

private slots:
    void refusedNames_data();
    void refusedNames();
    void refusedMappedName();
    void searchTriesAnUnreachablePortOnce();
    void demo_data();
    void demo();
    void station_data();
    void station();
    void manyUnits();
    void imageOfFF_data();
    void imageOfFF();
    void rateReachesTheLine();
    void secondLoaderTurnedAway_data();
    void secondLoaderTurnedAway();
    void stopInANetworkWait_data();
    void stopInANetworkWait();
};

void tst_netport::refusedNames_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("printed");
    QTest::newRow("no port number")
        << "rfc2217://localhost"
        << "flash-loader-cli: No port number in \"rfc2217://localhost\" (rfc2217://HOST:PORT)";
    QTest::newRow("unknown scheme")
        << "telnet://localhost:23"
        << "flash-loader-cli: Unknown kind of network port \"telnet\" in \"telnet://localhost:23\"";
    QTest::newRow("port out of range")
        << "socket://[::1]:70000"
        << "flash-loader-cli: The port number 70000 in \"socket://[::1]:70000\" is not within";
}

void tst_netport::refusedNames() {
    // A bad name is a usage error before anything is opened, and no /dev lookup makes a path
    // of it.
    QFETCH(QString, port);
    QFETCH(QString, printed);
    QTemporaryDir dir;
    writeTestFile(dir.filePath("s.sld"), "_DM \"not reached\"\n");
    const CliRun r = runCli({"--port", port, "s.sld"}, dir.path(), fastEnvironment());
    QVERIFY2(r.exitCode == 2, (r.out + r.err).constData());
    QVERIFY2(r.err.startsWith(printed.toLocal8Bit()), r.err.constData());
    QVERIFY(!r.out.contains("not reached"));
}

void tst_netport::refusedMappedName() {
    // FLASHLOADER_COMn is read without a word; its bad name is a device that cannot be opened.
    QTemporaryDir dir;
    QProcessEnvironment env = fastEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"), QStringLiteral("rfc2217://unit-7"));
    const CliRun r = runCli({"--probe", "--com", "1"}, dir.path(), env);
    QVERIFY2(r.exitCode == 3, (r.out + r.err).constData());
    QVERIFY2(r.err.contains("no unit answered on COM1 (rfc2217://unit-7)."), r.err.constData());
    QVERIFY2(r.out.contains("rfc2217://unit-7: No port number in \"rfc2217://unit-7\""),
             r.out.constData());
}

void tst_netport::searchTriesAnUnreachablePortOnce() {
    // The search tries the configured port, then COM1 and COM2: a network port that could not
    // be reached is not tried again in it (each try may wait out the connection's limit).
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral(FLASH_EXAMPLES_DIR "/LoaderDefault.ini"),
                        dir.filePath(QStringLiteral("LoaderDefault.ini")))); // Port=1
    QProcessEnvironment env = fastEnvironment();
    env.insert(QStringLiteral("FLASHLOADER_COM1"),
               QStringLiteral("socket://127.0.0.1:%1").arg(freePort()));
    env.insert(QStringLiteral("FLASHLOADER_COM2"), QStringLiteral("/nonexistent"));
    const CliRun r = runCli({"--probe"}, dir.path(), env);
    QVERIFY2(r.exitCode == 3, (r.out + r.err).constData());
    QVERIFY2(r.out.count("Connection refused") == 1, r.out.constData());
}

void tst_netport::demo_data() {
    QTest::addColumn<ServerProgram::Kind>("kind");
    QTest::addColumn<bool>("rateWarned");
    QTest::newRow("socket:// through socat") << ServerProgram::Kind::RawSocket << true;
    QTest::newRow("rfc2217:// through ser2net") << ServerProgram::Kind::Rfc2217 << false;
}

void tst_netport::demo() {
    // The demo runs through the device server as on a local line, and the unit stores images
    // byte-identical to the files. A raw TCP port says that it does not set the rate.
    QFETCH(ServerProgram::Kind, kind);
    QFETCH(bool, rateWarned);
    // The unit's line runs at the loader's rate: what the server holds reaches it no faster.
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "921600", "--program-ms", "100"}));
    ServerProgram server;
    QVERIFY2(server.start(kind, sim.device()), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString script = copyDemo(dir);
    QVERIFY(!script.isEmpty());

    const QString url = server.url(kind);
    // On a faster loader clock: its short wait for the prompt after an upload still finds the
    // prompt, since the blocks go at the line's pace and none waits long in the server.
    const QString log = dir.filePath(QStringLiteral("run.jsonl"));
    const CliRun r = runCli({"--port", url, "--baud", "921600", "--log", log, script}, dir.path(),
                            fastEnvironment(), 120000);
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QCOMPARE(r.lastStatus(), QStringLiteral("SUCCESS. Reading script file complete"));
    QCOMPARE(sim.image(1), fileBytes(dir.filePath("demo.bin")));
    QCOMPARE(sim.image(2), fileBytes(dir.filePath("demo-config.bin")));
    const QByteArray warning = "flash-loader-cli: warning: " + url.toUtf8() +
                               ": the device server keeps its own rate and framing (921600 baud "
                               "is not set there)";
    QVERIFY2(r.err.contains(warning) == rateWarned, r.err.constData());
    // The record holds the warning too.
    const QByteArray recorded = "\"event\":\"warning\",\"text\":\"the device server keeps its own "
                                "rate and framing (921600 baud is not set there)\"}";
    QVERIFY2(fileBytes(log).contains(recorded) == rateWarned, fileBytes(log).constData());
}

void tst_netport::station_data() {
    QTest::addColumn<ServerProgram::Kind>("kind");
    QTest::newRow("socket:// through socat") << ServerProgram::Kind::RawSocket;
    QTest::newRow("rfc2217:// through ser2net") << ServerProgram::Kind::Rfc2217;
}

void tst_netport::station() {
    // The station finds the unit through the server and its run takes the same connection on:
    // a server that serves one connection at a time refuses a second.
    QFETCH(ServerProgram::Kind, kind);
    SimUnit sim;
    QVERIFY(sim.start());
    ServerProgram server;
    QVERIFY2(server.start(kind, sim.device()), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString script = copyDemo(dir);
    QVERIFY(!script.isEmpty());
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--station", "--port", server.url(kind), "--baud", "921600", script});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray out;
    QDeadlineTimer deadline(120000);
    while (!out.contains("unit 1 ok") && !out.contains("unit 1 failed") && !deadline.hasExpired() &&
           cli.state() == QProcess::Running) {
        cli.waitForReadyRead(100);
        out += cli.readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(20000));
    out += cli.readAllStandardOutput();
    QVERIFY2(out.contains("unit 1 ok"), (out + cli.readAllStandardError()).constData());
    QCOMPARE(sim.image(1), fileBytes(dir.filePath("demo.bin")));
    QCOMPARE(sim.image(2), fileBytes(dir.filePath("demo-config.bin")));
}

void tst_netport::manyUnits() {
    // A run of four units at once, over a port of each kind of server: socat (socket://),
    // ser2net (rfc2217://) and the simulated unit's own servers (both): every unit gets the demo.
    SimUnit sims[4];
    for (int i = 0; i < 4; ++i) {
        QStringList options;
        if (i == 2)
            options = QStringList{"--listen-rfc2217", "0"};
        else if (i == 3)
            options = QStringList{"--listen-tcp", "0"};
        QVERIFY(sims[i].start(options, i + 1));
    }
    ServerProgram socat;
    QVERIFY2(socat.start(ServerProgram::Kind::RawSocket, sims[0].device()),
             qPrintable(socat.error()));
    ServerProgram ser2net;
    QVERIFY2(ser2net.start(ServerProgram::Kind::Rfc2217, sims[1].device()),
             qPrintable(ser2net.error()));
    const QStringList urls{
        socat.url(ServerProgram::Kind::RawSocket), ser2net.url(ServerProgram::Kind::Rfc2217),
        servedAt(sims[2], QStringLiteral("rfc2217")), servedAt(sims[3], QStringLiteral("tcp"))};
    QVERIFY2(!urls.contains(QString()), qPrintable(urls.join(' ')));
    QTemporaryDir dir;
    const QString script = copyDemo(dir);
    QVERIFY(!script.isEmpty());
    QStringList arguments;
    for (const QString& url : urls)
        arguments << "--port" << url;
    const CliRun r = runCli(arguments + QStringList{"--baud", "921600", script}, dir.path(),
                            QProcessEnvironment::systemEnvironment(), 120000);
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QVERIFY2(r.out.contains("4 of 4 units succeeded."), r.out.constData());
    for (const QString& url : urls) {
        const QRegularExpression row(QRegularExpression::escape(url) + QStringLiteral(" +ok +0 "));
        QVERIFY2(row.match(QString::fromUtf8(r.out)).hasMatch(), r.out.constData());
    }
    for (SimUnit& sim : sims) {
        QCOMPARE(sim.image(1), fileBytes(dir.filePath("demo.bin")));
        QCOMPARE(sim.image(2), fileBytes(dir.filePath("demo-config.bin")));
    }
}

void tst_netport::imageOfFF_data() {
    QTest::addColumn<ServerProgram::Kind>("kind");
    QTest::newRow("socket:// through socat") << ServerProgram::Kind::RawSocket;
    QTest::newRow("rfc2217:// through ser2net") << ServerProgram::Kind::Rfc2217;
}

void tst_netport::imageOfFF() {
    // Every byte 255, the Telnet escape: stored as it is, whichever way it travels.
    QFETCH(ServerProgram::Kind, kind);
    SimUnit sim;
    QVERIFY(sim.start({"--baud", "921600", "--program-ms", "100"}));
    ServerProgram server;
    QVERIFY2(server.start(kind, sim.device()), qPrintable(server.error()));
    QTemporaryDir dir;
    const QByteArray image(65536, '\xff');
    writeTestFile(dir.filePath(QStringLiteral("ff.bin")), image);
    const QString script =
        writeTestFile(dir.filePath(QStringLiteral("ff.sld")),
                      "_TC \"^M\"\n_LF ff.bin\n_LA 0x08004000\n_LV 1.0 app\n_LD\n");
    const CliRun r = runCli({"--port", server.url(kind), "--baud", "921600", script}, dir.path(),
                            fastEnvironment(), 60000);
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QCOMPARE(sim.image(1), image);
}

void tst_netport::rateReachesTheLine() {
    // The rate the loader sets over RFC 2217 is the one ser2net gives the unit's line (set to
    // 38400 by its configuration): the pseudo-terminal's termios show it.
    SimUnit sim;
    QVERIFY(sim.start());
    ServerProgram server;
    QVERIFY2(server.start(ServerProgram::Kind::Rfc2217, sim.device()), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString script = writeTestFile(dir.filePath(QStringLiteral("s.sld")), "_DY 4000\n");
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH),
              {"--port", server.url(ServerProgram::Kind::Rfc2217), "--baud", "57600", script});
    QVERIFY(cli.waitForStarted(10000));
    speed_t speed = 0;
    QDeadlineTimer deadline(10000);
    while (speed != B57600 && !deadline.hasExpired() && cli.state() == QProcess::Running) {
        const int fd = ::open(QFile::encodeName(sim.device()).constData(),
                              O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0)
            speed = ::cfgetospeed(&t);
        if (fd >= 0)
            ::close(fd);
        cli.waitForFinished(100);
    }
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    cli.waitForFinished(10000);
    QCOMPARE(speed, speed_t(B57600));
}

void tst_netport::secondLoaderTurnedAway_data() {
    QTest::addColumn<bool>("ser2net");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("ser2net") << true << QByteArray("Port already in use");
    QTest::newRow("the simulated unit's own server")
        << false << QByteArray("busy: the unit serves another client");
}

void tst_netport::secondLoaderTurnedAway() {
    // A server that serves one connection at a time turns a second loader away while the first
    // uploads: the second fails as a port that cannot be opened, with what the server said.
    QFETCH(bool, ser2net);
    QFETCH(QByteArray, said);
    SimUnit sim;
    ServerProgram server;
    QString url;
    if (ser2net) {
        QVERIFY(sim.start({"--baud", "115200"}));
        QVERIFY2(server.start(ServerProgram::Kind::Rfc2217, sim.device()),
                 qPrintable(server.error()));
        url = server.url(ServerProgram::Kind::Rfc2217);
    } else {
        QVERIFY(sim.start({"--baud", "115200", "--listen-rfc2217", "0"}));
        url = servedAt(sim, QStringLiteral("rfc2217"));
        QVERIFY2(!url.isEmpty(), qPrintable(sim.output()));
    }
    QTemporaryDir dir;
    const QString script = copyDemo(dir);
    QProcess first;
    first.setWorkingDirectory(dir.path());
    first.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {"--port", url, "--baud", "115200", script});
    QVERIFY(first.waitForStarted(10000));
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains("(10%)") && !deadline.hasExpired() && first.state() == QProcess::Running) {
        first.waitForReadyRead(50);
        out += first.readAllStandardOutput();
    }
    QVERIFY2(out.contains("(10%)"), (out + first.readAllStandardError()).constData());

    const CliRun second = runCli({"--port", url, "--baud", "115200", script}, dir.path());
    QVERIFY2(second.exitCode == 3, (second.out + second.err).constData());
    QVERIFY2(second.out.contains(said), (second.out + second.err).constData());
    QVERIFY(!second.out.contains("SUCCESS"));
    ::kill(static_cast<pid_t>(first.processId()), SIGINT);
    QVERIFY(first.waitForFinished(20000));
}

void tst_netport::stopInANetworkWait_data() {
    QTest::addColumn<QString>("wait");
    QTest::newRow("a connection that is not answered") << "connect";
    QTest::newRow("a device server that answers no setting") << "answers";
    QTest::newRow("an upload through ser2net") << "upload";
}

void tst_netport::stopInANetworkWait() {
    // Ctrl-C ends the runner at once wherever it waits for the network, as on a local line.
    QFETCH(QString, wait);
    QTemporaryDir dir;
    std::unique_ptr<SilentListener> silent;
    SimUnit sim;
    ServerProgram server;
    QString url;
    QString script = dir.filePath(QStringLiteral("s.sld"));
    writeTestFile(script, "_DM \"not reached\"\n");
    if (wait == QLatin1String("upload")) {
        QVERIFY(sim.start({"--baud", "115200"}));
        QVERIFY2(server.start(ServerProgram::Kind::Rfc2217, sim.device()),
                 qPrintable(server.error()));
        url = server.url(ServerProgram::Kind::Rfc2217);
        script = copyDemo(dir);
    } else {
        silent = std::make_unique<SilentListener>(wait == QLatin1String("connect"));
        url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent->port());
    }
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(FLASH_LOADER_CLI_PATH), {"--port", url, "--baud", "115200", script});
    QVERIFY(cli.waitForStarted(10000));
    QByteArray out;
    if (wait == QLatin1String("upload")) {
        QDeadlineTimer deadline(60000);
        while (!out.contains("(10%)") && !deadline.hasExpired() &&
               cli.state() == QProcess::Running) {
            cli.waitForReadyRead(50);
            out += cli.readAllStandardOutput();
        }
        QVERIFY2(out.contains("(10%)"), out.constData());
    } else {
        QTest::qWait(700); // within the first limit of 2 s (answers) or 5 s (connect)
    }
    QCOMPARE(cli.state(), QProcess::Running);
    QElapsedTimer stopTime;
    stopTime.start();
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(20000));
    const qint64 ms = stopTime.elapsed();
    out += cli.readAllStandardOutput();
    const QByteArray err = cli.readAllStandardError();
    qInfo("from the signal to the runner's end: %lld ms", static_cast<long long>(ms));
    QVERIFY2(cli.exitCode() == 130, (out + err).constData());
    QVERIFY2(err.contains("Interrupted"), (out + err).constData());
    QVERIFY2(ms < 1500, QByteArray::number(ms).constData());
    QVERIFY(!out.contains("SUCCESS"));
}

QTEST_GUILESS_MAIN(tst_netport)
#include "tst_netport.moc"
