// The window's dialogs come up in the window's faces, whatever the toolkit's default face is
// (on a minimal installation the default sans-serif may resolve to a monospaced face).

#include "app/AppLook.h"
#include "app/WindowDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace flash;

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        installFontSubstitutions();
        // A default face unlike the window's, as on an installation with one monospaced font.
        QApplication::setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }

    void windowFaces_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("message box") << 0;
        QTest::newRow("yes/no box") << 1;
        QTest::newRow("script file dialog") << 2;
        QTest::newRow("terminal font dialog") << 3;
    }

    void windowFaces() {
        QFETCH(int, which);
        QFont seen;
        bool shown = false;
        // Looks at the dialog once it is up, then closes it.
        std::function<void()> look = [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) {
                QTimer::singleShot(10, look);
                return;
            }
            shown = true;
            seen = dialog->font();
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
        };
        QTimer::singleShot(0, look);
        switch (which) {
        case 0:
            showMessageBox(nullptr, QStringLiteral("Error! Unable to open file a.bin."));
            break;
        case 1:
            askYesNoBox(nullptr, QStringLiteral("Loader GUI : Confirm Exit"),
                        QStringLiteral("Are you sure?"));
            break;
        case 2:
            askScriptFile(nullptr);
            break;
        default:
            askTerminalLook(nullptr, {QFont(QStringLiteral("Courier New")), Qt::white});
            break;
        }
        QVERIFY(shown);
        const QFont window = windowFont();
        QCOMPARE(seen.families(), window.families());
        QCOMPARE(seen.pointSize(), window.pointSize());
        QVERIFY(!seen.fixedPitch());
    }
};

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
