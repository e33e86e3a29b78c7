// The upload progress window: its composition and how it shows, steps and hides an upload
// through the main window.

#include "TestPorts.h"
#include "app/MainWindow.h"
#include "app/ProgressWindow.h"
#include "core/Clock.h"
#include "tests/gui/WindowParts.h"
#include "transfer/ProgressModel.h"
#include "transfer/UploadPlan.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace flash;
using namespace flash::test;

class ProgressTest : public QObject {
    Q_OBJECT

private:
    // The main window with the progress window handed to it, as the program makes them, and
    // the upload's progress facts told to the main window as its view.
    struct Windows {
        Windows() { main.setProgressWindow(&progress); }
        flash::Clock clock;
        MainWindow main{clock, flash::test::testPorts()};
        ProgressWindow progress;
        flash::ProgressModel model{main, clock};
    };

    // The upload facts that the window shows.
    static flash::UploadPlan plan(const QByteArray& path, const QByteArray& address,
                                  uint32_t checksum, int32_t size) {
        flash::UploadPlan p;
        p.path = path;
        p.loadAddress = address;
        p.checksum = checksum;
        p.fileSize = size;
        return p;
    }

private slots:
    void initTestCase() { installFontSubstitutions(); }

    void composition_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<bool>("visible");
        auto row = [](const char* name, const char* text, QPoint place, bool visible = true) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text) << place
                                << visible;
        };
        row("titleLabel", "TRANSFER STATUS ", {144, 0});
        row("filePathCaption", "File Path :", {8, 16}, false);
        row("filePathLabel", "filePathLabel", {83, 17}, false);
        row("fileNameCaption", "File Name : ", {8, 80});
        row("fileNameLabel", "fileNameLabel", {67, 80});
        row("fileSizeCaption", "File Size", {216, 80});
        row("fileSizeLabel", "fileSizeLabel", {291, 80});
        row("checksumCaption", "Checksum :", {8, 104});
        row("checksumLabel", "checksumLabel", {67, 104});
        row("loadAddressCaption", "Load Address :", {216, 104});
        row("loadAddressLabel", "loadAddressLabel", {291, 104});
    }
    void composition() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QPoint, place);
        QFETCH(bool, visible);
        ProgressWindow form;
        auto* label = form.findChild<QLabel*>(name);
        QVERIFY2(label, qPrintable(name));
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), place);
        QCOMPARE(label->isVisibleTo(&form), visible);
    }

    void window_settings() {
        ProgressWindow form;
        QVERIFY(!form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Quorvane Inc. :- File Upload Progress"));
        QCOMPARE(partsOf(form).client->size(), QSize(430, 123));
        QCOMPARE(partsOf(form).client->y(), partsOf(form).captionBar->geometry().bottom() + 1);
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.pos(), QPoint(0, 0));
        QVERIFY(form.windowFlags().testFlag(Qt::Tool));
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags().testFlag(Qt::CustomizeWindowHint));
        // No frame of the window manager's, which may draw buttons whatever the hints say: the
        // caption bar is the window's own, and it holds no control.
        QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(partsOf(form).captionBar->findChildren<QWidget*>().isEmpty());
        QCOMPARE(partsOf(form).cancelButton->text(), QStringLiteral("Cancel"));
        QCOMPARE(partsOf(form).cancelButton->geometry(), QRect(384, 96, 41, 25));
        QVERIFY(!partsOf(form).cancelButton->isEnabled());
        QCOMPARE(partsOf(form).progressBar->geometry(), QRect(8, 40, 417, 25));
        QCOMPARE(partsOf(form).progressBar->minimum(), 0);
        QCOMPARE(partsOf(form).progressBar->maximum(), 100);
        QCOMPARE(partsOf(form).progressBar->value(), 0);
    }

    void shows_upload_data() {
        QTest::addColumn<uint>("checksum");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<QString>("checksumText");
        QTest::addColumn<int>("maximum");
        QTest::newRow("0, no full block") << 0u << 0 << "0" << 1;
        QTest::newRow("10, one block") << 10u << 1 << "A" << 1;
        QTest::newRow("0x1A2B, two blocks") << 0x1A2Bu << 2 << "1A2B" << 2;
        QTest::newRow("65535, negative count") << 65535u << -1 << "FFFF" << 1;
    }
    void shows_upload() {
        QFETCH(uint, checksum);
        QFETCH(int, blocks);
        QFETCH(QString, checksumText);
        QFETCH(int, maximum);
        Windows w;
        w.model.show(blocks, plan("images/app.bin", "0x8000", checksum, 4000));

        QVERIFY(w.progress.isVisible());
        QCOMPARE(partsOf(w.progress).checksumLabel->text(), checksumText);
        QCOMPARE(partsOf(w.progress).fileNameLabel->text(), QStringLiteral("images/app.bin"));
        QCOMPARE(partsOf(w.progress).loadAddressLabel->text(), QStringLiteral("0x8000"));
        QCOMPARE(partsOf(w.progress).fileSizeLabel->text(), QStringLiteral("4000"));
        QCOMPARE(partsOf(w.progress).progressBar->maximum(), maximum);
        QCOMPARE(partsOf(w.progress).progressBar->value(), 0);
        // Labels size themselves to their new text.
        QCOMPARE(partsOf(w.progress).fileNameLabel->width(),
                 partsOf(w.progress).fileNameLabel->sizeHint().width());
    }

    // The operator has no means to close it: a close request (Alt+F4, the window manager's
    // close) while an upload shows it is refused, and the window stays up until the upload
    // hides it.
    void close_request_ignored_while_shown() {
        Windows w;
        w.model.show(2, plan("app.bin", "0", 1, 4000));
        QVERIFY(w.progress.isVisible());
        QVERIFY(!w.progress.close());
        QCloseEvent request;
        QCoreApplication::sendEvent(&w.progress, &request);
        QVERIFY(!request.isAccepted());
        QVERIFY(w.progress.isVisible());
        w.model.step();
        QCOMPARE(partsOf(w.progress).progressBar->value(), 1);
        w.model.hide();
        QVERIFY(!w.progress.isVisible());
    }

    // A path or load address longer than the room up to the next control is shortened with an
    // ellipsis (the file's name stays in view) and shown whole as the tool tip.
    void long_texts_shortened_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("short") << QByteArray("app.bin") << QByteArray("0x8000");
        QTest::newRow("long path")
            << "/srv/images/" + QByteArray(150, 'x') + "/final.bin" << QByteArray("0x8000");
        QTest::newRow("long address") << QByteArray("a.bin") << QByteArray(49, '7');
    }
    void long_texts_shortened() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, address);
        Windows w;
        w.model.show(2, plan(path, address, 1, 4000));
        QLabel* name = partsOf(w.progress).fileNameLabel;
        QLabel* load = partsOf(w.progress).loadAddressLabel;
        QVERIFY(name->geometry().right() < partsOf(w.progress).fileSizeCaption->x());
        QVERIFY(load->geometry().right() < partsOf(w.progress).cancelButton->x());
        for (auto [label, full] : {std::pair{name, QString::fromLatin1(path)},
                                   std::pair{load, QString::fromLatin1(address)}}) {
            if (label->text() == full) {
                QVERIFY(label->toolTip().isEmpty());
            } else {
                QCOMPARE(label->toolTip(), full);
                QVERIFY(label->text().contains(QChar(0x2026)));
            }
        }
        if (path.size() > 100)
            QVERIFY(name->text().endsWith(QStringLiteral("/final.bin")));
        w.model.hide();
    }

    // 4500 bytes: two full blocks and a partial one; the third step goes past the maximum
    // just before the window is hidden, and the next upload starts from an empty bar.
    void steps_and_hides() {
        Windows w;
        const flash::UploadPlan facts = plan("app.bin", "0", 0x1234, 4500);
        flash::ProgressModel& model = w.model;
        model.show(2, facts);
        model.step();
        QCOMPARE(partsOf(w.progress).progressBar->value(), 1);
        model.step();
        QCOMPARE(partsOf(w.progress).progressBar->value(), 2);
        model.step();
        QCOMPARE(partsOf(w.progress).progressBar->value(), 2);
        model.hide();
        QVERIFY(!w.progress.isVisible());
        QCOMPARE(partsOf(w.progress).progressBar->value(), 0);

        model.show(5, facts);
        QVERIFY(w.progress.isVisible());
        QCOMPARE(partsOf(w.progress).progressBar->value(), 0);
        QCOMPARE(partsOf(w.progress).progressBar->maximum(), 5);
    }
};

QTEST_MAIN(ProgressTest)
#include "tst_progress.moc"
