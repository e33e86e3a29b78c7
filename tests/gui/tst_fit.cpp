// Nothing cut: every text the program can put into a label, a button or the status line fits
// its widget with the faces the windows are drawn with, and the port panel's frame crosses no
// control. Run in a real X server with fonts-liberation2 and fonts-comic-neue installed.

#include "TestPorts.h"
#include "app/AutoLabel.h"
#include "app/MainWindow.h"
#include "app/PanelWidgets.h"
#include "app/ProgressWindow.h"
#include "app/StationTile.h"
#include "app/StationTiles.h"
#include "app/StationView.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "terminal/TerminalWidget.h"
#include "tests/gui/WindowParts.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

using namespace flash;
using namespace flash::test;

namespace {

// The status texts of the program, each with its longest filling.
const QStringList kStatusTexts = {
    QStringLiteral("Info"),
    QStringLiteral("Checking COM 65535.... Please wait.... "),
    QStringLiteral("Error opening Hardware via COM ports. Select new COM port/check RS232 "
                   "connection before proceeding"),
    QStringLiteral("Established communication on COM 65535"),
    QStringLiteral("Note: Last successful COM port used is: 65535"),
    QStringLiteral("Note: Last successful COM port used is: Never"),
    QStringLiteral("Reading script file. Please wait...."),
    QStringLiteral("SUCCESS. Reading script file complete"),
    QStringLiteral("Script file reading terminated by user/error(s)."),
    QStringLiteral("Unable to open Hardware thru COM ports. Select new COM port/check RS232 "
                   "connection before proceeding"),
    QStringLiteral("Unable to open Hardware through COM ports. Select new COM port before "
                   "proceeding"),
    QStringLiteral("Uploading file(s). Please wait...."),
    QStringLiteral("Error! COM port 65535 closed: Device disappeared from the system"),
};

// The widths a text needs and a label offers for it.
QString misfit(const QLabel* label) {
    // An empty result means the text fits, which is what note() relies on to drop it. The room is
    // the contents rectangle, so a frame or margin of the label does not count as space for text.
    const QRect room = label->contentsRect();
    // A label that wraps its lines needs the height of the lines it breaks into, and each
    // piece it cannot break must fit its width.
    const QSize need =
        label->wordWrap()
            ? label->fontMetrics()
                  .boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, label->text())
                  .size()
            : label->fontMetrics().size(Qt::TextSingleLine, label->text());
    // Equality passes: a text 80 pixels wide in a room 80 wide fits, at 81 it is reported. Height
    // counts as well, which is how a wrapped text that breaks into too many lines is found.
    if (need.width() <= room.width() && need.height() <= room.height())
        return {};
    // Name and text go in through one arg() call, so a place marker inside the name cannot be
    // filled with the text. The sizes follow in the order needed, then offered.
    return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
        .arg(label->objectName(), label->text())
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

// The button version asks the style for the room, because the bevel and margins a style draws
// around the caption are not part of the button's contents rectangle.
QString misfit(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // The option must already carry the button's rectangle and state from initFrom(), since the
    // style computes the contents area from the option.
    const QRect room =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // TextShowMnemonic keeps the ampersand that marks a shortcut letter out of the width, as it is
    // not drawn as a character.
    const QSize need = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    if (need.width() <= room.width() && need.height() <= room.height())
        return {};
    return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
        .arg(button->objectName(), button->text())
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

// A widget that reaches past `right` (its parent's coordinates).
QString pastEdge(const QWidget* widget, int right, const char* what) {
    // QRect::right() is the last column inside the widget, x + width - 1. A widget at x 10 with
    // width 20 ends at 29: a limit of 30 passes, 29 is reported. With a neighbour's x as the
    // limit, the two may touch but not overlap. Both values must be in the coordinates of the same
    // parent.
    if (widget->geometry().right() < right)
        return {};
    return QStringLiteral("%1 ends at %2, %3 at %4")
        .arg(widget->objectName())
        .arg(widget->geometry().right())
        .arg(QLatin1String(what))
        .arg(right);
}

} // namespace

// The text checks collect their findings through note() and fail once at the end in
// verifyNoMisfits(), so one run lists every misfit it measured instead of stopping at the first.
// Conditions the measuring depends on, such as an exposed window, use QVERIFY directly and end the
// test at once.
class FitTest : public QObject {
    Q_OBJECT

private:
    // Findings of the running test function or data row. init() empties the list, so one row's
    // misfits are not reported again by the next.
    QStringList misfits_;
    // Takes the result of misfit() or pastEdge() as it comes, where an empty string stands for no
    // problem.
    void note(const QString& problem) {
        if (!problem.isEmpty())
            misfits_ << problem;
    }
    // Called as the last statement of a test: QVERIFY2 returns only from this helper, so
    // statements after the call would still run when it fails.
    void verifyNoMisfits() {
        for (const QString& m : std::as_const(misfits_))
            qWarning().noquote() << "does not fit:" << m;
        // The joined list goes into the failure message too, so a report that keeps only that
        // message still names the widgets.
        QVERIFY2(misfits_.isEmpty(), qPrintable(misfits_.join(QLatin1String("; "))));
    }

private slots:
    // Runs once before the tests, so the substitutions are in place before a window is built.
    // Setting the variable to a non-empty value leaves them out, and facesAreMapped() then shows
    // what the system itself maps the names to.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("FLASH_FIT_WITHOUT_SUBSTITUTIONS"))
            installFontSubstitutions();
    }
    // Qt Test calls this before each test function and before each data row.
    void init() { misfits_.clear(); }

    // The faces the windows name are drawn with their metric-compatible free faces.
    void facesAreMapped_data() {
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("drawnWith");
        QTest::newRow("Courier New") << "Courier New"
                                     << "Liberation Mono";
        QTest::newRow("MS Sans Serif") << "MS Sans Serif"
                                       << "Liberation Sans";
        QTest::newRow("Arial") << "Arial"
                               << "Liberation Sans";
        QTest::newRow("Comic Sans MS") << "Comic Sans MS"
                                       << "Comic Neue";
    }
    // QFont keeps the family that was asked for, while QFontInfo tells the one actually used.
    // Without the expected faces the measurements in the other tests would be taken with other
    // letter widths.
    void facesAreMapped() {
        QFETCH(QString, named);
        QFETCH(QString, drawnWith);
        QVERIFY2(QFontInfo(QFont(named)).family() == drawnWith,
                 qPrintable(QStringLiteral("%1 is drawn with %2 (install fonts-liberation2 "
                                           "fonts-comic-neue)")
                                .arg(named, QFontInfo(QFont(named)).family())));
    }

    void mainWindowTexts() {
        // Declared before the window that is given it, so it is destroyed after the window.
        flash::Clock clock;
        MainWindow w(clock, flash::test::testPorts());
        // Replaced by a function that does nothing, so a message sent through it cannot open a box
        // that waits for an operator.
        w.messageBox = [](const QString&) {};
        w.show();
        // Measuring starts only after the window is on screen, when its layout has given the
        // widgets their sizes.
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        note(misfit(controlsOf(w).titleLabel));
        note(misfit(controlsOf(w).pickButton));
        w.setStatusText(QStringLiteral("x"));
        // The text is built from kVersionText, so the check follows a change of the version
        // string.
        setAutoText(controlsOf(w).versionLabel,
                    QStringLiteral("Version : ") + QLatin1String(flash::kVersionText));
        note(misfit(controlsOf(w).versionLabel));
        // The limit leaves the last two columns free: in a central widget 400 wide the label may
        // end at column 397 at the latest.
        note(pastEdge(controlsOf(w).versionLabel, w.centralWidget()->width() - 2,
                      "the window's edge"));

        // The port panel: captions and every value the labels can show, inside the frame and
        // clear of their right-hand neighbours.
        const QRect frame = controlsOf(w).portPanel->frameLineRect();
        // Zero goes with the state for no chosen port, and 65535 is the widest number, with five
        // digits.
        for (const int n : {0, 1, 2, 65535}) {
            w.portChanged({n, QString(), 38400, 10, n == 0 ? PortUse::NoneChosen : PortUse::InUse});
            note(misfit(controlsOf(w).comNumberLabel));
            // One less than the frame's last column keeps a free column between label and frame:
            // with frame.right() at 200, the label may end at 198.
            note(pastEdge(controlsOf(w).comNumberLabel, frame.right() - 1, "the frame"));
        }
        // The label is measured again for each rate, since the widest text is not known
        // beforehand: it depends on the face's digits as well as on their number.
        for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
            w.portChanged({0, QString(), rate, 10, PortUse::Changed});
            note(misfit(controlsOf(w).comBaudLabel));
            note(pastEdge(controlsOf(w).comBaudLabel, frame.right() - 1, "the frame"));
        }
        // The neighbours' positions are those left by the last portChanged() call above, port 0 at
        // 115200.
        note(pastEdge(controlsOf(w).comCaption, controlsOf(w).comNumberLabel->x(), "COM number"));
        note(pastEdge(controlsOf(w).baudCaption, controlsOf(w).comBaudLabel->x(), "baud label"));
        // Each caption is paired with the widget to its right, from the TXD caption through to the
        // COM caption, so a caption that grows into its neighbour is caught even when its own text
        // fits.
        const std::pair<QLabel*, QWidget*> captionThenNext[] = {
            {controlsOf(w).txdCaption, controlsOf(w).rxdLight},
            {controlsOf(w).rxdCaption, controlsOf(w).dcdLight},
            {controlsOf(w).dcdCaption, controlsOf(w).ctsLight},
            {controlsOf(w).ctsCaption, controlsOf(w).comCaption}};
        for (const auto& [caption, next] : captionThenNext) {
            note(misfit(caption));
            note(pastEdge(caption, next->x(), qPrintable(next->objectName())));
        }

        // The status line, with the pane shown and hidden.
        auto* status = w.findChild<QLabel*>(QStringLiteral("infoText"));
        QVERIFY(status);
        for (bool shown : {true, false}) {
            // Toggles only when the menu item differs from the wanted state, so the loop covers
            // both states whichever one the window starts in.
            if (menuOf(w).terminalVisibleAction->isChecked() != shown)
                w.toggleTerminal();
            QCoreApplication::processEvents();
            for (const QString& text : kStatusTexts) {
                w.setStatusText(text);
                // Lets pending layout work run, so that the label is measured at its size for this
                // text and not for the one before.
                QCoreApplication::processEvents();
                note(misfit(status));
                note(pastEdge(status, controlsOf(w).infoBar->width(), "the status line"));
            }
        }
        verifyNoMisfits();
    }

    // The port panel's frame line runs clear of every control in it.
    void panelFrameCrossesNothing() {
        flash::Clock clock;
        MainWindow w(clock, flash::test::testPorts());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const PanelGroupBox* box = controlsOf(w).portPanel;
        // Controls must keep two pixels from the frame line on each side. For a line running from
        // column 0 to 199 a control may cover columns 2 to 197.
        const QRect inside = box->frameLineRect().adjusted(2, 2, -2, -2);
        // Direct children only, because their geometry is in the box's coordinates; that of deeper
        // children is relative to their own parents.
        for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Asks whether the child would show if the box did, so controls hidden on purpose are
            // passed over.
            if (!child->isVisibleTo(box))
                continue;
            QVERIFY2(inside.contains(child->geometry()),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 crosses the frame")
                                    .arg(child->objectName())
                                    .arg(child->x())
                                    .arg(child->y())
                                    .arg(child->width())
                                    .arg(child->height())));
            // Tested separately, since the title can reach below the frame line into the area the
            // first check allows.
            QVERIFY2(!box->titleRect().intersects(child->geometry()),
                     qPrintable(child->objectName() + QStringLiteral(" lies under the title")));
        }
    }

    void progressWindowTexts() {
        flash::Clock clock;
        MainWindow main(clock, flash::test::testPorts());
        ProgressWindow progress;
        main.setProgressWindow(&progress);
        // The title, the captions and the button are measured once before the loops, as their
        // texts do not depend on the upload's facts.
        note(misfit(partsOf(progress).titleLabel));
        for (QLabel* caption :
             {partsOf(progress).fileNameCaption, partsOf(progress).fileSizeCaption,
              partsOf(progress).checksumCaption, partsOf(progress).loadAddressCaption})
            note(misfit(caption));
        note(misfit(partsOf(progress).cancelButton));

        flash::ProgressFacts model;
        // The directory of 200 letters makes a path far wider than the label, so the case where
        // the window has to shorten it is covered.
        const QString longPath =
            QStringLiteral("/home/operator/firmware/releases/2024/station-4/") +
            QString(200, QLatin1Char('d')) + QStringLiteral("/image.bin");
        const QString paths[] = {QStringLiteral("image.bin"), longPath};
        // One ordinary address and one of 49 characters. With the two paths this gives four
        // rounds, so a long value is also measured beside a short one.
        const QString addresses[] = {QStringLiteral("0x8000"), QString(49, QLatin1Char('F'))};
        for (const QString& path : paths) {
            for (const QString& address : addresses) {
                model.blockName = path;
                model.loadAddress = address;
                // The largest signed 32-bit number, ten digits long.
                model.fileSize = 2147483647;
                model.checksum = 0xFFFF;
                progress.showProgress(model);
                QVERIFY(QTest::qWaitForWindowExposed(&progress));
                for (QLabel* value :
                     {partsOf(progress).fileNameLabel, partsOf(progress).fileSizeLabel,
                      partsOf(progress).checksumLabel, partsOf(progress).loadAddressLabel})
                    note(misfit(value));
                // A label may hold its own text and still run into the next column, so its end is
                // compared with the start of the caption or button that follows.
                note(pastEdge(partsOf(progress).fileNameLabel,
                              partsOf(progress).fileSizeCaption->x(), "File Size"));
                note(pastEdge(partsOf(progress).checksumLabel,
                              partsOf(progress).loadAddressCaption->x(), "Load Address"));
                note(pastEdge(partsOf(progress).loadAddressLabel,
                              partsOf(progress).cancelButton->x(), "Cancel"));
                note(pastEdge(partsOf(progress).fileSizeLabel, partsOf(progress).client->width(),
                              "the window's edge"));
                // What was shortened is there in full as the tool tip.
                if (partsOf(progress).fileNameLabel->text() != path)
                    QCOMPARE(partsOf(progress).fileNameLabel->toolTip(), path);
                // Hidden again so that the next round goes through showing the window with its new
                // values.
                progress.hideProgress();
            }
        }
        verifyNoMisfits();
    }

    // The station view at the sizes of a bench's screens: every tile's text, at its longest,
    // fits, and the tiles fill the window without making it larger. With FLASH_STATION_SHOTS
    // set to a folder, the view is saved there as station-N-WxH.png.
    void stationTilesFit_data() {
        // The tile count is paired with the screen size, so the room for each tile differs between
        // the rows.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tiles");
        QTest::newRow("8 tiles on 1280x800") << QSize(1280, 800) << 8;
        QTest::newRow("32 tiles on 1920x1080") << QSize(1920, 1080) << 32;
    }
    void stationTilesFit() {
        QFETCH(QSize, size);
        QFETCH(int, tiles);
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("flash.sld"));
        // Opening for writing creates the empty script file, and the temporary QFile closes it at
        // the end of the statement.
        QFile(script).open(QIODevice::WriteOnly);
        StationChoice choice{script, {}, {}, false};
        // These paths lie in the fresh temporary folder and nothing creates them, so no real
        // device is touched and the tiles report them as not there.
        for (int i = 0; i < tiles; ++i)
            choice.ports << dir.filePath(
                QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port%1").arg(i));
        StationView view;
        view.resize(size);
        QString error;
        // On failure the reason that start() left in error becomes the test's message.
        QVERIFY2(view.start(choice, LoaderSettings{}, QStringLiteral("/bin/true"), error),
                 qPrintable(error));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Waits for the first tile to show its own state. Were the long texts put in earlier, that
        // state could replace them and a shorter text would be measured.
        QTRY_VERIFY(view.tile(0)
                        ->findChild<QLabel*>(QStringLiteral("activityLabel"))
                        ->text()
                        .contains(QStringLiteral("not there")));
        TileTexts longest;
        longest.unit = QStringLiteral("unit 99999");
        longest.activity = QStringLiteral("waiting for a unit: busy: held by flash-loader-cli "
                                          "(pid 4194304)");
        longest.file = QStringLiteral("application-image-v12.3.4.bin");
        longest.percent = 100;
        longest.timeLeft = QStringLiteral("9999 s left");
        longest.verdict = QStringLiteral("FAILED");
        longest.detail =
            QStringLiteral("Error! COM port is closed. Check RS232 connection. Cancel upload.");
        // Chosen for width, not sense: 99999 ok and 99999 failed cannot add up to 99999 units, but
        // each number takes its full five digits.
        longest.tally = QStringLiteral("99999 units: 99999 ok, 99999 failed, yield 100.0%");
        for (int i = 0; i < tiles; ++i)
            view.tile(i)->showTexts(longest, QString());
        QCoreApplication::processEvents();
        // A tile whose text raises its minimum size would push the window larger; without this
        // check the labels could fit only because the window grew.
        QCOMPARE(view.size(), size);
        for (int i = 0; i < tiles; ++i) {
            const StationTile* tile = view.tile(i);
            // The corner is the tile's last pixel, moved into the view's coordinates. In a view
            // 1280 wide, a tile ending at column 1279 is still inside.
            if (!view.rect().contains(tile->mapTo(&view, tile->rect().bottomRight())))
                note(QStringLiteral("tile %1 reaches past the window").arg(i));
            for (const QLabel* label : tile->findChildren<QLabel*>()) {
                // Labels the tile keeps hidden are left out, as their size says nothing about what
                // is seen.
                if (label->isVisibleTo(tile))
                    note(misfit(label));
            }
        }
        for (const char* top : {"totalLabel", "runningTimeLabel", "recordLabel"})
            note(misfit(view.findChild<QLabel*>(QLatin1String(top))));
        // Saved before the misfits are judged, so a failing run still leaves its picture, for
        // example station-8-1280x800.png.
        if (const QString shots = qEnvironmentVariable("FLASH_STATION_SHOTS"); !shots.isEmpty())
            view.grab().save(QStringLiteral("%1/station-%2-%3x%4.png")
                                 .arg(shots)
                                 .arg(tiles)
                                 .arg(size.width())
                                 .arg(size.height()));
        // Nothing is being flashed, so the view must agree to stop without a confirm function from
        // the test. It is stopped before the verdict, so misfits do not leave it running.
        QVERIFY(view.requestStop());
        verifyNoMisfits();
    }

    // With FLASH_STATION_SHOTS set to a folder: the picture of four tiles (waiting, flashing,
    // OK with its serial number, FAILED with its error) for the README, station-4-tiles.png.
    void stationPicture() {
        const QString shots = qEnvironmentVariable("FLASH_STATION_SHOTS");
        // An ordinary run skips this one: it makes a picture and measures no texts.
        if (shots.isEmpty())
            QSKIP("FLASH_STATION_SHOTS is not set");
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("update.sld"));
        QFile(script).open(QIODevice::WriteOnly);
        // Bare names of devices that are not there: the tiles wait until they are given their
        // texts.
        StationChoice choice{script,
                             {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1"),
                              QStringLiteral("ttyUSB2"), QStringLiteral("ttyUSB3")},
                             dir.filePath(QStringLiteral("line1.jsonl")),
                             false};
        StationView view;
        view.resize(1024, 600);
        QString error;
        QVERIFY2(view.start(choice, LoaderSettings{}, QStringLiteral("/bin/true"), error),
                 qPrintable(error));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // As in stationTilesFit(), the tile's own first state has to arrive before the records, or
        // it could replace what they show.
        QTRY_VERIFY(view.tile(0)
                        ->findChild<QLabel*>(QStringLiteral("activityLabel"))
                        ->text()
                        .contains(QStringLiteral("not there")));
        // The tiles from records, as a station writes them.
        StationTiles& tiles = *view.tilesToFeed();
        // Builds one JSON record and feeds it to the tiles. With port 0, "unit-arrived", unit 1
        // and no rest it gives {"port":"/dev/ttyUSB0","event":"unit-arrived","unit":1}. A rest
        // that is not empty must begin with a comma, because it follows the unit number directly.
        auto rec = [&tiles](int port, const QString& event, int unit, const QString& rest) {
            tiles.takeRecord(port, QStringLiteral(R"({"port":"/dev/ttyUSB%1","event":"%2",)"
                                                  R"("unit":%3%4})")
                                       .arg(port)
                                       .arg(event)
                                       .arg(unit)
                                       .arg(rest)
                                       .toUtf8());
        };
        const QString ok = QStringLiteral(R"(,"result":"ok","error":"")");
        const QString failed = QStringLiteral(R"(,"result":"failed","error":"Error! COM port is )"
                                              R"(closed. Check RS232 connection. Cancel upload.")");
        // Units per port, numbered from 1. The last unit of a port decides what its tile shows in
        // the picture; the earlier ones fill its counts.
        const int units[] = {12, 14, 11, 9};
        for (int port = 0; port < 4; ++port) {
            for (int unit = 1; unit <= units[port]; ++unit) {
                rec(port, QStringLiteral("unit-arrived"), unit, QString());
                // The serial number is port * 100 + unit, padded to four digits: unit 14 on port 1
                // becomes SN0114, unit 9 on port 3 becomes SN0309.
                rec(port, QStringLiteral("reply"), unit,
                    QStringLiteral(R"(,"command":"SN?","kept":"SN%1")")
                        .arg(port * 100 + unit, 4, 10, QLatin1Char('0')));
                if (port == 1 && unit == units[port]) { // still flashing
                    rec(port, QStringLiteral("upload-begin"), unit,
                        QStringLiteral(R"(,"file":"app.bin","size":262144,"baud":115200,)"
                                       R"("bits":10)"));
                    // 110100 of 262144 bytes is about 42 percent, so the bar stands partway.
                    rec(port, QStringLiteral("progress"), unit,
                        QStringLiteral(R"(,"bytes":110100)"));
                    // Leaves before the result and unit-left records, so this unit stays in the
                    // middle of its upload.
                    break;
                }
                // Port 3 fails on its last unit, which leaves FAILED standing. Port 1 fails on
                // unit 5 only, so that tile counts 12 good and 1 failed before the unit still
                // flashing.
                const bool fails = (port == 3 && unit == units[port]) || (port == 1 && unit == 5);
                rec(port, QStringLiteral("result"), unit, fails ? failed : ok);
                // Port 0 also sees its last unit leave and goes back to waiting. On ports 2 and 3
                // the last unit stays, which keeps OK and FAILED in the picture.
                if (unit < units[port] || port == 0)
                    rec(port, QStringLiteral("unit-left"), unit, QString());
            }
        }
        // The records' changes must reach the widgets before the view is grabbed.
        QCoreApplication::processEvents();
        QVERIFY(view.grab().save(shots + QStringLiteral("/station-4-tiles.png")));
        // Set before requestStop(), so the question is answered here and no dialog waits for an
        // operator.
        view.confirm = [](const QString&) { return true; }; // a tile is flashing
        view.requestStop();
    }
};

// Creates the application object and runs the test slots. The moc file is included after it
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(FitTest)
#include "tst_fit.moc"
