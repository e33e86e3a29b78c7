// How the station view is started: flash-loader's --station arguments, the choice remembered in
// the user's own file (never in the settings file), and the setup dialog's choice.

#include "app/StationChoice.h"
#include "app/StationLaunch.h"
#include "app/StationSetupDialog.h"
#include "cli/PortList.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace flash;

// Checks the ways a station's script and ports are chosen: parsed from the command line, loaded
// from a remembered file, and picked in the setup dialog. StationChoice is the value that the file
// and the dialog share: the dialog takes a remembered one and hands back a new one from choice().
// The dialog tests never show the dialog; they find its widgets by object name, change them and
// read the choice. Devices and COM mappings are passed in as made-up values.
class tst_stationstart : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void choiceIsRemembered();
    void setupDialogChoice();
    void setupDialogListsNetworkPorts();
};

void tst_stationstart::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("station");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("ports");
    QTest::newRow("no arguments: the window")
        << QStringList{"flash-loader"} << false << "" << QStringList{};
    QTest::newRow("station alone")
        << QStringList{"flash-loader", "--station"} << true << "" << QStringList{};
    // Both spellings of the option are used, with the value as the next argument and after an
    // equals sign. The ports must come out in the order given, and the argument that belongs to no
    // option is the script.
    QTest::newRow("ports and script")
        << QStringList{"flash-loader", "--station",           "--port",
                       "ttyUSB0",      "--port=/dev/ttyUSB1", "update.sld"}
        << true << "update.sld" << QStringList{"ttyUSB0", "/dev/ttyUSB1"};
    QTest::newRow("script only") << QStringList{"flash-loader", "--station", "a.sld"} << true
                                 << "a.sld" << QStringList{};
    QTest::newRow("an unknown option is not a station")
        << QStringList{"flash-loader", "--station", "--bogus"} << false << "" << QStringList{};
}

void tst_stationstart::arguments() {
    QFETCH(QStringList, args);
    const auto a = stationArguments(args);
    QTEST(a.has_value(), "station");
    // Rows that expect no station end here, so their script and ports columns are never compared.
    if (!a)
        return;
    QTEST(a->script, "script");
    QTEST(a->ports, "ports");
}

void tst_stationstart::choiceIsRemembered() {
    QTemporaryDir dir;
    // Must be set before stationChoicePath() is called, because the path is derived from it. It
    // keeps the test away from the user's own remembered choice.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("Flash Loader"));
    const QString path = stationChoicePath();
    QCOMPARE(path, dir.path() + QStringLiteral("/Flash Loader/station.ini"));
    // Nothing has been saved in the fresh folder yet, and loading from a file that does not exist
    // must give a default choice.
    QCOMPARE(loadStationChoice(path), StationChoice{});
    const StationChoice choice{
        QStringLiteral("/srv/line/update.sld"),
        {QStringLiteral("/dev/serial/by-id/usb-A-if00-port0"), QStringLiteral("ttyUSB1")},
        QStringLiteral("/srv/line/line1.jsonl"),
        true};
    QVERIFY(saveStationChoice(path, choice));
    QCOMPARE(loadStationChoice(path), choice);
    // Nothing else is written: no settings file appears in the working directory.
    QVERIFY(!QFile::exists(QStringLiteral("LoaderDefault.ini")));
}

void tst_stationstart::setupDialogChoice() {
    cli::SerialDevice usb;
    usb.path = QStringLiteral("/dev/ttyUSB0");
    usb.byId = {QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")};
    cli::SerialDevice onboard;
    onboard.path = QStringLiteral("/dev/ttyS0");
    StationChoice remembered{QStringLiteral("a.sld"),
                             {QStringLiteral("/dev/ttyS0"), QStringLiteral("/tmp/ttyFixture")},
                             QString(),
                             false};
    // ttyUSB0 is passed in first, yet the checks below expect ttyS0 in row 0, so the rows do not
    // simply follow the order of the argument.
    StationSetupDialog dialog(remembered, {usb, onboard}, cli::ComMapping{});
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("portList"));
    QVERIFY(list);
    // The two devices in the port list's order and the remembered port that is not listed.
    QCOMPARE(list->count(), 3);
    QVERIFY(list->item(0)->text().startsWith(QStringLiteral("/dev/ttyS0  by-id: -")));
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QVERIFY(list->item(1)->text().contains(QStringLiteral("by-id: usb-FTDI_FT232R")));
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    list->item(1)->setCheckState(Qt::Checked);
    // The hook stands in for the file chooser and must be set before the click. mouseClick
    // delivers its events before it returns, so choice() already sees the new script in place of
    // a.sld.
    dialog.pickScript = [] { return QStringLiteral("/srv/b.sld"); };
    QTest::mouseClick(dialog.findChild<QWidget*>(QStringLiteral("scriptButton")), Qt::LeftButton);
    dialog.findChild<QLineEdit*>(QStringLiteral("recordEdit"))->setText(QStringLiteral("r.jsonl"));
    dialog.findChild<QCheckBox*>(QStringLiteral("beepBox"))->setChecked(true);
    const StationChoice c = dialog.choice();
    QCOMPARE(c.script, QStringLiteral("/srv/b.sld"));
    // The ports come in list order, not in the order they were ticked. ttyUSB0 has a by-id name
    // and is returned as its /dev/serial/by-id path; ttyS0 has none and keeps its device path.
    // /tmp/ttyFixture was remembered and stays chosen although no such device was passed in.
    QCOMPARE(c.ports,
             (QStringList{QStringLiteral("/dev/ttyS0"),
                          QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-"
                                         "port0"),
                          QStringLiteral("/tmp/ttyFixture")}));
    QCOMPARE(c.record, QStringLiteral("r.jsonl"));
    QVERIFY(c.beepOnFailure);
}

void tst_stationstart::setupDialogListsNetworkPorts() {
    // A device server's port that FLASHLOADER_COMn names is listed by its name and can be
    // ticked; a mapped device path is not listed twice.
    cli::ComMapping mapping;
    mapping.overrides[1] = {QStringLiteral("rfc2217://fixture-pc:4001"), QString()};
    mapping.overrides[2] = {QStringLiteral("/tmp/ttyNothing"), QString()};
    StationSetupDialog dialog(StationChoice{}, {}, mapping);
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("portList"));
    QVERIFY(list);
    // Two overrides and no devices give one row: the rfc2217 address gets one, the plain path
    // /tmp/ttyNothing does not.
    QCOMPARE(list->count(), 1);
    QVERIFY2(list->item(0)->text().startsWith(
                 QStringLiteral("COM1 (FLASHLOADER_COM1): rfc2217://fixture-pc:4001")),
             qPrintable(list->item(0)->text()));
    list->item(0)->setCheckState(Qt::Checked);
    // The choice holds the bare address, without the COM1 label that the row shows in front of it.
    QCOMPARE(dialog.choice().ports, QStringList{QStringLiteral("rfc2217://fixture-pc:4001")});
}

QTEST_MAIN(tst_stationstart)
#include "tst_stationstart.moc"
