// The splash window: branding from position 23, captions, the pictures and their decoding.

#include "app/JpegImage.h"
#include "app/SplashWindow.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "tests/gui/WindowParts.h"

#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace flash;

namespace {

// With the full stop after "Inc", these captions differ from the ones the splash sets itself
// ("Quorvane Inc :- ..."), so a test can tell an untouched title from a rewritten one.
const QString kMainDesignCaption = QStringLiteral("Quorvane Inc. :- Flash Loader");
const QString kProgressDesignCaption = QStringLiteral("Quorvane Inc. :- File Upload Progress");

// A file that can't be opened gives an empty array instead of failing here, which is why
// committedJpegDecodes checks for emptiness before it decodes.
QByteArray artwork(const char* name) {
    QFile file(QStringLiteral(FLASH_ARTWORK_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main and progress windows as the splash finds them, with their design-time captions, and
// a settings file in a folder of its own.
struct Start {
    // Qt removes the folder with this object, so settings written for one Start never reach the
    // next.
    QTemporaryDir dir;
    QWidget mainWindow;
    QWidget progressWindow;
    flash::Clock clock;

    // The titles must be in place before a SplashWindow is built on these windows, because the
    // tests compare them right after its constructor has run.
    Start() {
        mainWindow.setWindowTitle(kMainDesignCaption);
        progressWindow.setWindowTitle(kProgressDesignCaption);
        clock.setScale(0.001); // the 640 ms pause takes a millisecond
    }

    QString settingsPath() const { return dir.filePath(QStringLiteral("LoaderDefault.ini")); }

    // The file is closed when this function returns, so the content is on disk before the settings
    // are read back. QVERIFY returns only from this helper: after a failed open the calling test
    // is marked as failed but still runs on.
    void writeSettings(const QByteArray& content) const {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

// A settings file whose setting line 23 is "Branding=value" (preceded by 22 setting lines).
QByteArray brandingFile(const QByteArray& value) {
    // Neither the comment line nor the section header counts as a setting line, so numbering
    // starts after them.
    QByteArray file = "; Flash Loader\r\n[Settings]\r\n";
    // Writes Unused1 to Unused22, none with an '=', which puts the Branding line at position 23.
    for (int position = 1; position < 23; ++position)
        file += "Unused" + QByteArray::number(position) + "\r\n";
    return file + "Branding=" + value + "\r\n";
}

} // namespace

class TestSplash : public QObject {
    Q_OBJECT

private slots:
    void branding_data();
    void branding();
    void clickingThePictures();
    void committedJpegDecodes();
    void damagedJpegGivesNullImage_data();
    void damagedJpegGivesNullImage();
    void committedBitmap();
};

void TestSplash::branding_data() {
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("mainCaption");
    QTest::addColumn<QString>("progressCaption");
    QTest::addColumn<QString>("picture"); // the picture left visible; empty: no splash

    const QString maker = QStringLiteral("Quorvane Inc :- Flash Loader");
    const QString makerProgress = QStringLiteral("Quorvane Inc :- File Upload Progress");
    const QString brand = QStringLiteral("WQX :- Flash Loader");
    const QString brandProgress = QStringLiteral("WQX :- File Upload Progress");
    const QString plain = QStringLiteral("Flash Loader");
    const QString jqz = QStringLiteral("makerImage");
    const QString wqx = QStringLiteral("brandImage");

    QTest::newRow("0") << true << brandingFile("0") << maker << makerProgress << jqz;
    // The spaces before the number are deliberate: the value must still be taken as 100.
    QTest::newRow("100") << true << brandingFile("  100") << brand << brandProgress << wqx;
    // A number other than 0 or 100, here 7 and then -100, gives both windows the same plain
    // caption and no splash.
    QTest::newRow("7") << true << brandingFile("7") << plain << plain << QString();
    QTest::newRow("-100") << true << brandingFile("-100") << plain << plain << QString();
    // Text without a number, like the empty value below, has the same result as 0: maker captions
    // and maker picture.
    QTest::newRow("letters only") << true << brandingFile("WQX") << maker << makerProgress << jqz;
    QTest::newRow("empty value") << true << brandingFile("") << maker << makerProgress << jqz;
    // The line is still at position 23 but has no '=', so it counts as no value at all, unlike an
    // empty one: the captions stay as they were and no splash appears.
    QTest::newRow("position 23 without '='")
        << true << QByteArray(brandingFile("").replace("Branding=", "Branding 100"))
        << kMainDesignCaption << kProgressDesignCaption << QString();
    // Dropping one filler line moves Branding=100 up to position 22. The lookup goes by position,
    // so the value is not found although the name is there.
    QTest::newRow("position 23 absent")
        << true << brandingFile("100").replace("Unused5\r\n", "") << kMainDesignCaption
        << kProgressDesignCaption << QString();
    QTest::newRow("no settings file")
        << false << QByteArray() << kMainDesignCaption << kProgressDesignCaption << QString();
}

void TestSplash::branding() {
    QFETCH(bool, withFile);
    QFETCH(QByteArray, settings);
    QFETCH(QString, mainCaption);
    QFETCH(QString, progressCaption);
    QFETCH(QString, picture);

    // Declared before the splash so that the windows and the clock, which it receives as pointers,
    // are destroyed after it.
    Start start;
    if (withFile)
        start.writeSettings(settings);
    SplashWindow splash(&start.mainWindow, &start.progressWindow,
                        flash::readLoaderSettingsFile(start.settingsPath()).branding, &start.clock);

    QCOMPARE(start.mainWindow.windowTitle(), mainCaption);
    QCOMPARE(start.progressWindow.windowTitle(), progressCaption);
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Without a picture the window stays hidden and keeps a size that matches neither picture.
    if (picture.isEmpty()) {
        QVERIFY(!splash.isVisible());
        QCOMPARE(splash.size(), QSize(795, 687));
        return;
    }
    QVERIFY(splash.isVisible());
    const bool maker = picture == QLatin1String("makerImage");
    const QSize size = maker ? QSize(600, 400) : QSize(800, 700);
    QCOMPARE(splash.size(), size);
    QCOMPARE(splash.geometry().center(), splash.screen()->availableGeometry().center());
    QCOMPARE(flash::test::childNamed<QLabel>(splash, "makerImage")->isVisible(), maker);
    QCOMPARE(flash::test::childNamed<QLabel>(splash, "brandImage")->isVisible(), !maker);
    QLabel* shown =
        maker ? static_cast<QLabel*>(flash::test::childNamed<QLabel>(splash, "makerImage"))
              : flash::test::childNamed<QLabel>(splash, "brandImage");
    QCOMPARE(shown->objectName(), picture);
    // The label fills the window and its pixmap has the same size, so the picture is shown
    // unscaled.
    QCOMPARE(shown->geometry(), splash.rect());
    QCOMPARE(shown->pixmap().size(), size);
}

// A left click closes the splash on the maker picture only; on the brand picture it does nothing.
void TestSplash::clickingThePictures() {
    {
        Start start;
        start.writeSettings(brandingFile("100"));
        SplashWindow splash(&start.mainWindow, &start.progressWindow,
                            flash::readLoaderSettingsFile(start.settingsPath()).branding,
                            &start.clock);
        QTest::mouseClick(flash::test::childNamed<QLabel>(splash, "brandImage"), Qt::LeftButton);
        QVERIFY(splash.isVisible());
    }
    Start start;
    start.writeSettings(brandingFile("0"));
    SplashWindow splash(&start.mainWindow, &start.progressWindow,
                        flash::readLoaderSettingsFile(start.settingsPath()).branding, &start.clock);
    // The right click comes first because the left click that follows hides the window.
    QTest::mouseClick(flash::test::childNamed<QLabel>(splash, "makerImage"), Qt::RightButton);
    QVERIFY(splash.isVisible());
    QTest::mouseClick(flash::test::childNamed<QLabel>(splash, "makerImage"), Qt::LeftButton);
    QVERIFY(!splash.isVisible());
    splash.hideSplash(); // hiding a hidden splash does nothing
    QVERIFY(!splash.isVisible());
}

void TestSplash::committedJpegDecodes() {
    const QByteArray bytes = artwork("wqx.jpg");
    QVERIFY(!bytes.isEmpty());
    QVERIFY(bytes.size() < 100 * 1024);
    const QImage image = flash::decodeJpeg(bytes);
    QCOMPARE(image.size(), QSize(800, 700));
    // The picture is a dark green gradient: lighter at the top than at the bottom.
    const QColor top = image.pixelColor(790, 5);
    // Both samples lie near the right edge, 5 rows from the top and 5 from the bottom of the 700
    // rows. The size check above keeps them inside the image.
    const QColor bottom = image.pixelColor(790, 695);
    QVERIFY2(top.green() > top.red() && top.green() > top.blue(), "green at the top");
    QVERIFY(top.lightness() > bottom.lightness());
}

void TestSplash::damagedJpegGivesNullImage_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = artwork("wqx.jpg");
    // FF DA is the JPEG start-of-scan marker. The cuts and changes below are measured from it, so
    // that the headers before it stay intact.
    const qsizetype scanStart = good.indexOf("\xff\xda");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a JPEG") << QByteArray("Flash Loader, not a picture");
    // A sound picture in another format must be refused too.
    QTest::newRow("a bitmap") << artwork("jqz.bmp");
    QTest::newRow("start marker only") << QByteArray("\xff\xd8");
    QTest::newRow("header only") << good.left(scanStart + 20);
    QTest::newRow("cut in half") << good.left(good.size() / 2);
    // Overwrites two bytes with the end-of-image marker, so the length is unchanged but the scan
    // ends halfway.
    QTest::newRow("end marker in the middle")
        << QByteArray(good).replace(good.size() / 2, 2, QByteArray("\xff\xd9"));
    {
        // The frame header (FF C0 or FF C2, length, precision, height, width) with zero height.
        QByteArray noHeight = good;
        qsizetype frame = noHeight.indexOf("\xff\xc0");
        if (frame < 0)
            frame = noHeight.indexOf("\xff\xc2");
        // The height is the two bytes after marker (2), length (2) and precision (1), hence
        // offsets 5 and 6.
        noHeight[frame + 5] = 0;
        noHeight[frame + 6] = 0;
        QTest::newRow("zero height") << noHeight;
    }
    {
        QByteArray scrambled = good;
        // Changes 1000 bytes of scan data. Each is inverted and raised by i % 7, wrapping at 256:
        // with i % 7 equal to 3, 0x10 becomes 0xF2 and 0x00 becomes 0x02.
        for (qsizetype i = scanStart + 200; i < scanStart + 1200; ++i)
            scrambled[i] = char(0xff - uchar(scrambled[i]) + char(i % 7));
        QTest::newRow("scrambled scan data") << scrambled;
    }
}

// A partly decoded picture is not accepted: any of these inputs must give a null image.
void TestSplash::damagedJpegGivesNullImage() {
    QFETCH(QByteArray, bytes);
    QVERIFY(flash::decodeJpeg(bytes).isNull());
}

void TestSplash::committedBitmap() {
    const QByteArray bytes = artwork("jqz.bmp");
    // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
    // below stay within the data.
    QVERIFY(bytes.size() > 54);
    QVERIFY(bytes.startsWith("BM"));
    // BMP fields are little-endian and these offsets are not multiples of four, so the value is
    // read through Qt's helper and not through a cast pointer.
    const auto at32 = [&bytes](int offset) {
        return qFromLittleEndian<qint32>(bytes.data() + offset);
    };
    const auto at16 = [&bytes](int offset) {
        return qFromLittleEndian<quint16>(bytes.data() + offset);
    };
    QCOMPARE(at32(18), 600);         // width
    // A BMP stored from the top row down has a negative height, so either row order passes.
    QCOMPARE(qAbs(at32(22)), 400);   // height
    QCOMPARE(at16(28), quint16(24)); // bits per pixel
    QCOMPARE(at32(30), 0);           // no compression
    QCOMPARE(QImage::fromData(bytes, "BMP").size(), QSize(600, 400));
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
