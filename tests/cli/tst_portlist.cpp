// The console runner's --list-ports: the lines for a list of devices and a COM mapping, the
// option's place on the command line, and the program against a unit on a pseudo-terminal.

#include "EngineFixture.h"
#include "cli/PortList.h"

#include <QTemporaryDir>
#include <QtTest>

using flash::cli::ComMapping;
using flash::cli::SerialDevice;

// Rows carry a device list and a mapping as table columns, which Qt Test stores as QVariant, so
// both types need a metatype declared at global scope ahead of their first use in addColumn and
// QFETCH. The table test passes such rows straight to the formatter, while the other tests start
// the program and judge its exit status and output.
Q_DECLARE_METATYPE(QList<SerialDevice>)
Q_DECLARE_METATYPE(ComMapping)

namespace {

// A device with every field filled. kAdapterLine spells out the same values as they are printed,
// so the two must be changed together.
SerialDevice usbAdapter() {
    SerialDevice d;
    d.path = QStringLiteral("/dev/ttyUSB0");
    d.byId = {QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")};
    d.description = QStringLiteral("FT232R USB UART");
    d.manufacturer = QStringLiteral("FTDI");
    d.serialNumber = QStringLiteral("A50285BI");
    // Expected in the output as 0403: the ids are printed as four hexadecimal digits, padded with
    // zeros.
    d.vendorId = 0x403;
    d.productId = 0x6001;
    return d;
}

// Only the path is set, so every other column is expected as "-" (kBare). Ports count from 0 here
// and COM numbers from 1: legacy(2) is /dev/ttyS2, by default COM3.
SerialDevice legacy(int k) {
    SerialDevice d;
    d.path = QStringLiteral("/dev/ttyS%1").arg(k);
    return d;
}

// Overrides are keyed by COM number. The first string of each is the name as configured, which the
// output shows; the second is the device it leads to, which is matched against the listed paths.
// Without `settings`, no port is marked as the settings file's.
ComMapping mapping(QMap<int, ComMapping::Override> overrides, std::optional<int> settings = {}) {
    ComMapping m;
    m.overrides = std::move(overrides);
    m.settingsPort = settings;
    return m;
}

// Ends just after "port: ", so that a row adds only the mapping it is about.
const QString kAdapterLine =
    QStringLiteral("/dev/ttyUSB0  by-id: usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  "
                   "description: FT232R USB UART  manufacturer: FTDI  serial: A50285BI  "
                   "usb: 0403:6001  port: ");
// The device holds the bare link name, but the hint must print the full path, ready to be used as
// the variable's value.
const QString kByIdPath =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString kBare = QStringLiteral("  by-id: -  description: -  manufacturer: -  serial: -  "
                                     "usb: -  port: ");

} // namespace

class TestPortList : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void options_data();
    void options();
    void programListsAndExitsZero();
};

void TestPortList::lines_data() {
    // The column names must equal the variable names in the QFETCH lines of lines().
    QTest::addColumn<QList<SerialDevice>>("devices");
    QTest::addColumn<ComMapping>("comMapping");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing at all") << QList<SerialDevice>{} << ComMapping{}
                                    << QStringList{QStringLiteral("no serial ports found")};
    QTest::newRow("adapter not mapped: hint names its stable name")
        << QList<SerialDevice>{usbAdapter()} << ComMapping{}
        << QStringList{kAdapterLine + QStringLiteral("none (FLASHLOADER_COMn=") + kByIdPath +
                       QStringLiteral(" makes it COMn)")};
    {
        // One missing id is enough to print "usb: -", although the vendor id is still set. With no
        // by-id name, the hint falls back to the device path.
        SerialDevice plain = usbAdapter();
        plain.byId.clear();
        plain.productId.reset();
        plain.manufacturer.clear();
        QTest::newRow("no stable name, no product id")
            << QList<SerialDevice>{plain} << ComMapping{}
            << QStringList{QStringLiteral(
                   "/dev/ttyUSB0  by-id: -  description: FT232R USB UART  manufacturer: -  "
                   "serial: A50285BI  usb: -  port: none (FLASHLOADER_COMn=/dev/ttyUSB0 makes it "
                   "COMn)")};
    }
    // The configured name differs from the device's path; the match comes from the second string,
    // /dev/ttyUSB0.
    QTest::newRow("adapter as COM1 through its by-id link, the settings file's port")
        << QList<SerialDevice>{usbAdapter()}
        << mapping({{1, {kByIdPath, QStringLiteral("/dev/ttyUSB0")}}}, 1)
        << QStringList{kAdapterLine +
                       QStringLiteral("COM1 (FLASHLOADER_COM1, settings file's port)")};
    QTest::newRow("two numbers lead to one device")
        << QList<SerialDevice>{usbAdapter()}
        << mapping({{2, {kByIdPath, QStringLiteral("/dev/ttyUSB0")}},
                    {7, {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB0")}}})
        << QStringList{kAdapterLine +
                       QStringLiteral("COM2 (FLASHLOADER_COM2), COM7 (FLASHLOADER_COM7)")};
    // Given as 10, 2, 0 and expected as 0, 2, 10: a plain text sort would put ttyS10 before ttyS2.
    // Settings port 3 falls on ttyS2, which then carries both notes.
    QTest::newRow("on-board ports by default, in number order")
        << QList<SerialDevice>{legacy(10), legacy(2), legacy(0)} << mapping({}, 3)
        << QStringList{QStringLiteral("/dev/ttyS0") + kBare + QStringLiteral("COM1 (default)"),
                       QStringLiteral("/dev/ttyS2") + kBare +
                           QStringLiteral("COM3 (default, settings file's port)"),
                       QStringLiteral("/dev/ttyS10") + kBare + QStringLiteral("COM11 (default)")};
    // An override replaces the default for its number, so ttyS0 is left with none. COM1 leads to
    // no listed device and gets its own line after the devices.
    QTest::newRow("FLASHLOADER_COM1 elsewhere takes ttyS0's default away")
        << QList<SerialDevice>{legacy(0)}
        << mapping({{1, {QStringLiteral("/tmp/ttyUNIT"), QStringLiteral("/dev/pts/4")}}})
        << QStringList{QStringLiteral("/dev/ttyS0") + kBare +
                           QStringLiteral("none (FLASHLOADER_COMn=/dev/ttyS0 makes it COMn)"),
                       QStringLiteral("COM1 (FLASHLOADER_COM1): /tmp/ttyUNIT, not among the "
                                      "system's serial ports")};
    // The second string is empty, as a network port leads to no local device. The line about no
    // serial ports still comes first.
    QTest::newRow("a network port, not connected to")
        << QList<SerialDevice>{}
        << mapping({{2, {QStringLiteral("rfc2217://[::1]:4001"), QString()}}})
        << QStringList{QStringLiteral("no serial ports found"),
                       QStringLiteral("COM2 (FLASHLOADER_COM2): rfc2217://[::1]:4001, a port on "
                                      "a device server (not connected to)")};
    QTest::newRow("no devices, a pseudo-terminal as the settings file's port")
        << QList<SerialDevice>{}
        << mapping({{1, {QStringLiteral("/tmp/ttyUNIT"), QStringLiteral("/dev/pts/4")}}}, 1)
        << QStringList{QStringLiteral("no serial ports found"),
                       QStringLiteral("COM1 (FLASHLOADER_COM1, settings file's port): "
                                      "/tmp/ttyUNIT, not among the system's serial ports")};
    // COM4 has no override, so its default /dev/ttyS3 is reported though it is not listed. COM1 to
    // COM3 lack devices too but get no line, since nothing configures them.
    QTest::newRow("the settings file's port has no device")
        << QList<SerialDevice>{usbAdapter()} << mapping({}, 4)
        << QStringList{kAdapterLine + QStringLiteral("none (FLASHLOADER_COMn=") + kByIdPath +
                           QStringLiteral(" makes it COMn)"),
                       QStringLiteral("COM4 (default, settings file's port): /dev/ttyS3, not "
                                      "among the system's serial ports")};
}

// Compares the whole list, so an extra line or a changed order fails as well.
void TestPortList::lines() {
    QFETCH(QList<SerialDevice>, devices);
    QFETCH(ComMapping, comMapping);
    QFETCH(QStringList, expected);
    QCOMPARE(flash::cli::formatPortList(devices, comMapping), expected);
}

// Where --list-ports stands on the command line: alone it lists and ends with 0; with a script
// or another option it is a usage error (2), and --help still wins.
void TestPortList::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("alone") << QStringList{QStringLiteral("--list-ports")} << 0;
    QTest::newRow("with --help") << QStringList{QStringLiteral("--list-ports"),
                                                QStringLiteral("--help")}
                                 << 0;
    QTest::newRow("with a script")
        << QStringList{QStringLiteral("--list-ports"), QStringLiteral("a.sld")} << 2;
    QTest::newRow("with --probe") << QStringList{QStringLiteral("--list-ports"),
                                                 QStringLiteral("--probe")}
                                  << 2;
    // The "2" is the value of --com, not a script name.
    QTest::newRow("with --com") << QStringList{QStringLiteral("--list-ports"),
                                               QStringLiteral("--com"), QStringLiteral("2")}
                                << 2;
    // Here the other option comes first and in its "=" form: neither may hide the conflict.
    QTest::newRow("with --port") << QStringList{QStringLiteral("--port=/dev/ttyUSB0"),
                                                QStringLiteral("--list-ports")}
                                 << 2;
}

void TestPortList::options() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const flash::test::CliRun run = flash::test::runCli(arguments, work.path());
    // The message is checked too, because the status alone would not tell this usage error from
    // another one.
    QCOMPARE(run.exitCode, status);
    if (status == 2)
        QVERIFY2(run.err.contains("--list-ports takes no script and no other option"),
                 run.err.constData());
}

// The program itself: a unit on a pseudo-terminal as COM1 (not a serial port the system
// lists) and the settings file's port 1 show in the last line; the status is 0.
void TestPortList::programListsAndExitsZero() {
    flash::test::SimUnit unit;
    QVERIFY(unit.start());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QFile ini(work.filePath(QStringLiteral("LoaderDefault.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("Port=1\n");
    // Closing flushes the buffered text, so the program started below can read it.
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Mappings inherited from the caller's environment could add lines after COM1's and break the
    // check of the last line. keys() returns a copy, so removing entries inside the loop is sound.
    for (const QString& key : env.keys()) {
        if (key.startsWith(QLatin1String("FLASHLOADER_COM")))
            env.remove(key);
    }
    env.insert(QStringLiteral("FLASHLOADER_COM1"), unit.device());
    const flash::test::CliRun run =
        flash::test::runCli({QStringLiteral("--list-ports")}, work.path(), env);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // The machine's own ports may precede, so only the last line is compared. Empty parts are
    // skipped because the final newline would otherwise leave an empty string as the last element.
    const QStringList lines =
        QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // last() must not be called on an empty list.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("COM1 (FLASHLOADER_COM1, settings file's port): %1, "
                                          "not among the system's serial ports")
                               .arg(unit.device()));
}

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
