// Nothing cut: every text the program can put into a label, a button or the status line fits
// its widget with the faces the windows are drawn with, and the port panel's frame crosses no
// control. Run in a real X server with fonts-liberation2 and fonts-comic-neue installed.

#include "TestPorts.h"
#include "app/AutoLabel.h"
#include "app/MainWindow.h"
#include "app/PanelWidgets.h"
#include "app/ProgressWindow.h"
#include "core/Clock.h"
#include "core/Version.h"
#include "terminal/TerminalWidget.h"
#include "tests/gui/WindowParts.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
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
    const QRect room = label->contentsRect();
    const QSize need = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    if (need.width() <= room.width() && need.height() <= room.height())
        return {};
    return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
        .arg(label->objectName(), label->text())
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

QString misfit(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect room =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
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
    if (widget->geometry().right() < right)
        return {};
    return QStringLiteral("%1 ends at %2, %3 at %4")
        .arg(widget->objectName())
        .arg(widget->geometry().right())
        .arg(QLatin1String(what))
        .arg(right);
}

} // namespace

class FitTest : public QObject {
    Q_OBJECT

private:
    QStringList misfits_;
    void note(const QString& problem) {
        if (!problem.isEmpty())
            misfits_ << problem;
    }
    void verifyNoMisfits() {
        for (const QString& m : std::as_const(misfits_))
            qWarning().noquote() << "does not fit:" << m;
        QVERIFY2(misfits_.isEmpty(), qPrintable(misfits_.join(QLatin1String("; "))));
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("FLASH_FIT_WITHOUT_SUBSTITUTIONS"))
            installFontSubstitutions();
    }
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
    void facesAreMapped() {
        QFETCH(QString, named);
        QFETCH(QString, drawnWith);
        QVERIFY2(QFontInfo(QFont(named)).family() == drawnWith,
                 qPrintable(QStringLiteral("%1 is drawn with %2 (install fonts-liberation2 "
                                           "fonts-comic-neue)")
                                .arg(named, QFontInfo(QFont(named)).family())));
    }

    void mainWindowTexts() {
        flash::Clock clock;
        MainWindow w(clock, flash::test::testPorts());
        w.messageBox = [](const QString&) {};
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        note(misfit(controlsOf(w).titleLabel));
        note(misfit(controlsOf(w).pickButton));
        w.setStatusText(QStringLiteral("x"));
        setAutoText(controlsOf(w).versionLabel,
                    QStringLiteral("Version : ") + QLatin1String(flash::kVersionText));
        note(misfit(controlsOf(w).versionLabel));
        note(pastEdge(controlsOf(w).versionLabel, w.centralWidget()->width() - 2,
                      "the window's edge"));

        // The port panel: captions and every value the labels can show, inside the frame and
        // clear of their right-hand neighbours.
        const QRect frame = controlsOf(w).portPanel->frameLineRect();
        for (const int n : {0, 1, 2, 65535}) {
            w.portChanged({n, QString(), 38400, 10, n == 0 ? PortUse::NoneChosen : PortUse::InUse});
            note(misfit(controlsOf(w).comNumberLabel));
            note(pastEdge(controlsOf(w).comNumberLabel, frame.right() - 1, "the frame"));
        }
        for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
            w.portChanged({0, QString(), rate, 10, PortUse::Changed});
            note(misfit(controlsOf(w).comBaudLabel));
            note(pastEdge(controlsOf(w).comBaudLabel, frame.right() - 1, "the frame"));
        }
        note(pastEdge(controlsOf(w).comCaption, controlsOf(w).comNumberLabel->x(), "COM number"));
        note(pastEdge(controlsOf(w).baudCaption, controlsOf(w).comBaudLabel->x(), "baud label"));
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
            if (menuOf(w).terminalVisibleAction->isChecked() != shown)
                w.toggleTerminal();
            QCoreApplication::processEvents();
            for (const QString& text : kStatusTexts) {
                w.setStatusText(text);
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
        const QRect inside = box->frameLineRect().adjusted(2, 2, -2, -2);
        for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisibleTo(box))
                continue;
            QVERIFY2(inside.contains(child->geometry()),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 crosses the frame")
                                    .arg(child->objectName())
                                    .arg(child->x())
                                    .arg(child->y())
                                    .arg(child->width())
                                    .arg(child->height())));
            QVERIFY2(!box->titleRect().intersects(child->geometry()),
                     qPrintable(child->objectName() + QStringLiteral(" lies under the title")));
        }
    }

    void progressWindowTexts() {
        flash::Clock clock;
        MainWindow main(clock, flash::test::testPorts());
        ProgressWindow progress;
        main.setProgressWindow(&progress);
        note(misfit(partsOf(progress).titleLabel));
        for (QLabel* caption :
             {partsOf(progress).fileNameCaption, partsOf(progress).fileSizeCaption,
              partsOf(progress).checksumCaption, partsOf(progress).loadAddressCaption})
            note(misfit(caption));
        note(misfit(partsOf(progress).cancelButton));

        flash::ProgressFacts model;
        const QString longPath =
            QStringLiteral("/home/operator/firmware/releases/2024/station-4/") +
            QString(200, QLatin1Char('d')) + QStringLiteral("/image.bin");
        const QString paths[] = {QStringLiteral("image.bin"), longPath};
        const QString addresses[] = {QStringLiteral("0x8000"), QString(49, QLatin1Char('F'))};
        for (const QString& path : paths) {
            for (const QString& address : addresses) {
                model.blockName = path;
                model.loadAddress = address;
                model.fileSize = 2147483647;
                model.checksum = 0xFFFF;
                progress.showProgress(model);
                QVERIFY(QTest::qWaitForWindowExposed(&progress));
                for (QLabel* value :
                     {partsOf(progress).fileNameLabel, partsOf(progress).fileSizeLabel,
                      partsOf(progress).checksumLabel, partsOf(progress).loadAddressLabel})
                    note(misfit(value));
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
                progress.hideProgress();
            }
        }
        verifyNoMisfits();
    }
};

QTEST_MAIN(FitTest)
#include "tst_fit.moc"
