// The upload progress window: its composition and how it shows, steps and hides an upload
// through the main window.

#include "EngineProbe.h"
#include "TestPorts.h"
#include "app/MainUnit.h"
#include "app/Progress.h"
#include "core/Clock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using flash::test::inside;

class ProgressTest : public QObject {
    Q_OBJECT

private:
    // The main window with the progress window handed to it, as the program makes them.
    struct Windows {
        Windows() { main.setProgressForm(&progress); }
        flash::Clock clock;
        TFlashFileLoaderForm main{clock, flash::test::testPorts()};
        TProgressForm progress;
    };

    // Prepares the upload facts that the window shows.
    static void prepare(flash::LoaderState& st, const char* path, const char* address,
                        uint32_t checksum, int32_t size) {
        flash::copyText(st.upload_spec.path, path);
        flash::copyText(st.upload_spec.load_address, address);
        st.file_checksum = checksum;
        st.file_size = size;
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
        row("Label1", "TRANSFER STATUS ", {144, 0});
        row("Label5", "File Path :", {8, 16}, false);
        row("FilePathLabel", "FilePathLabel", {83, 17}, false);
        row("Label2", "File Name : ", {8, 80});
        row("BlockNameLabel", "BlockNameLabel", {67, 80});
        row("Label6", "File Size", {216, 80});
        row("FileSizeLabel", "FileSizeLabel", {291, 80});
        row("Label3", "Checksum :", {8, 104});
        row("ChecksumLabel", "ChecksumLabel", {67, 104});
        row("Label4", "Load Address :", {216, 104});
        row("LoadAddressLabel", "LoadAddressLabel", {291, 104});
    }
    void composition() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QPoint, place);
        QFETCH(bool, visible);
        TProgressForm form;
        auto* label = form.findChild<QLabel*>(name);
        QVERIFY2(label, qPrintable(name));
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), place);
        QCOMPARE(label->isVisibleTo(&form), visible);
    }

    void window_settings() {
        TProgressForm form;
        QVERIFY(!form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Quorvane Inc. :- File Upload Progress"));
        QCOMPARE(form.Client->size(), QSize(430, 123));
        QCOMPARE(form.Client->y(), form.Caption->geometry().bottom() + 1);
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
        QVERIFY(form.Caption->findChildren<QWidget*>().isEmpty());
        QCOMPARE(form.CancelButton->text(), QStringLiteral("Cancel"));
        QCOMPARE(form.CancelButton->geometry(), QRect(384, 96, 41, 25));
        QVERIFY(!form.CancelButton->isEnabled());
        QCOMPARE(form.FileProgressBar->geometry(), QRect(8, 40, 417, 25));
        QCOMPARE(form.FileProgressBar->minimum(), 0);
        QCOMPARE(form.FileProgressBar->maximum(), 100);
        QCOMPARE(form.FileProgressBar->value(), 0);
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
        prepare(inside(w.main.engine).st, "images/app.bin", "0x8000", checksum, 4000);
        inside(w.main.engine).ProgressForm.ShowProgressForm(blocks, inside(w.main.engine).st);

        QVERIFY(w.progress.isVisible());
        QCOMPARE(w.progress.ChecksumLabel->text(), checksumText);
        QCOMPARE(w.progress.BlockNameLabel->text(), QStringLiteral("images/app.bin"));
        QCOMPARE(w.progress.LoadAddressLabel->text(), QStringLiteral("0x8000"));
        QCOMPARE(w.progress.FileSizeLabel->text(), QStringLiteral("4000"));
        QCOMPARE(w.progress.FileProgressBar->maximum(), maximum);
        QCOMPARE(w.progress.FileProgressBar->value(), 0);
        // Labels size themselves to their new text.
        QCOMPARE(w.progress.BlockNameLabel->width(), w.progress.BlockNameLabel->sizeHint().width());
    }

    // The operator has no means to close it: a close request (Alt+F4, the window manager's
    // close) while an upload shows it is refused, and the window stays up until the upload
    // hides it.
    void close_request_ignored_while_shown() {
        Windows w;
        prepare(inside(w.main.engine).st, "app.bin", "0", 1, 4000);
        inside(w.main.engine).ProgressForm.ShowProgressForm(2, inside(w.main.engine).st);
        QVERIFY(w.progress.isVisible());
        QVERIFY(!w.progress.close());
        QCloseEvent request;
        QCoreApplication::sendEvent(&w.progress, &request);
        QVERIFY(!request.isAccepted());
        QVERIFY(w.progress.isVisible());
        inside(w.main.engine).ProgressForm.StepIt();
        QCOMPARE(w.progress.FileProgressBar->value(), 1);
        inside(w.main.engine).ProgressForm.HideProgressForm();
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
        prepare(inside(w.main.engine).st, path.constData(), address.constData(), 1, 4000);
        inside(w.main.engine).ProgressForm.ShowProgressForm(2, inside(w.main.engine).st);
        QLabel* name = w.progress.BlockNameLabel;
        QLabel* load = w.progress.LoadAddressLabel;
        QVERIFY(name->geometry().right() < w.progress.Label6->x());
        QVERIFY(load->geometry().right() < w.progress.CancelButton->x());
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
        inside(w.main.engine).ProgressForm.HideProgressForm();
    }

    // 4500 bytes: two full blocks and a partial one; the third step goes past the maximum
    // just before the window is hidden, and the next upload starts from an empty bar.
    void steps_and_hides() {
        Windows w;
        prepare(inside(w.main.engine).st, "app.bin", "0", 0x1234, 4500);
        flash::ProgressModel& model = inside(w.main.engine).ProgressForm;
        model.ShowProgressForm(2, inside(w.main.engine).st);
        model.StepIt();
        QCOMPARE(w.progress.FileProgressBar->value(), 1);
        model.StepIt();
        QCOMPARE(w.progress.FileProgressBar->value(), 2);
        model.StepIt();
        QCOMPARE(w.progress.FileProgressBar->value(), 2);
        model.HideProgressForm();
        QVERIFY(!w.progress.isVisible());
        QCOMPARE(w.progress.FileProgressBar->value(), 0);

        model.ShowProgressForm(5, inside(w.main.engine).st);
        QVERIFY(w.progress.isVisible());
        QCOMPARE(w.progress.FileProgressBar->value(), 0);
        QCOMPARE(w.progress.FileProgressBar->maximum(), 5);
    }
};

QTEST_MAIN(ProgressTest)
#include "tst_progress.moc"
