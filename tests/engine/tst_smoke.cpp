/*
 * Uploads one file by script through the engine to a simulated unit and checks that the unit holds
 * exactly the file's bytes.
 */
#include "EngineFixture.h"

#include <QTest>

using namespace flash;
using namespace flash::test;

class tst_smoke : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolatePorts(); }
    void uploadsThroughTheEngine() {
        SimUnit unit;
        QVERIFY(unit.start({QStringLiteral("--program-ms"), QStringLiteral("50")}));
        EngineHarness h(0.1);
        QVERIFY(h.discovery.probePort(1, h.interpreter.prompts()));
        QTemporaryDir dir;
        QFile img(dir.filePath(QStringLiteral("a.bin")));
        QVERIFY(img.open(QIODevice::WriteOnly));
        QByteArray data(4500, '\0');
        // 7 is odd, so all 256 byte values occur before the pattern repeats; i = 37 gives 259,
        // stored as 3.
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7);
        img.write(data);
        // Closing flushes buffered bytes, so the script's _LF finds the whole file.
        img.close();
        QCOMPARE(h.runScript(dir.path(), "_TC \"^M\"\n_LF a.bin\n_LA 100\n_LV x\n_LD\n"), 1);
        // Joined, so that a failure prints the messages themselves.
        QCOMPARE(h.view.messages.join(QLatin1Char('|')), QString());
        QCOMPARE(unit.uploads().size(), 1);
        QVERIFY(unit.uploads().first().ok);
        QCOMPARE(unit.image(1), data);
    }
};

QTEST_GUILESS_MAIN(tst_smoke)
#include "tst_smoke.moc"
