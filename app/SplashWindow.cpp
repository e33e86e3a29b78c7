/*
 * Applies the branding to the captions of two other windows and, for two of its values, shows a
 * picture while start-up waits. All of this happens inside the constructor, which returns only
 * after the pause. Time and event handling go through clock_, so a clock passed in controls the
 * whole wait. The window stays up after the pause until hideSplash or its owner hides it.
 */
#include "app/SplashWindow.h"

#include "app/JpegImage.h"

#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

// The pictures are resources of the window library; a static library has to register them.
static void registerArtwork() {
    // Q_INIT_RESOURCE declares a function and cannot be used inside a namespace, which is why this
    // wrapper stands outside flash.
    Q_INIT_RESOURCE(artwork);
}

namespace flash {

namespace {

const QString kMakerPicture = QStringLiteral(":/artwork/jqz.bmp");
const QString kBrandPicture = QStringLiteral(":/artwork/wqx.jpg");

// Longest wait for the window system to put the splash on the screen before the pause.
constexpr qint64 kExposeWaitMs = 250;

QPixmap makerPicture() {
    const QImage image(kMakerPicture, "BMP");
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// The second brand's picture goes through our own JPEG decoder; a damaged file leaves the
// picture empty and the splash shows without it.
QPixmap brandPicture() {
    QFile file(kBrandPicture);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QImage image = decodeJpeg(file.readAll());
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace

void ClickableImage::mousePressEvent(QMouseEvent* event) {
    // A press of another button clears the flag, so it also cancels a left click that has begun.
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ClickableImage::mouseReleaseEvent(QMouseEvent* event) {
    // The release reaches the label that took the press even when the mouse has left it, so the
    // position is checked: dragging off the picture cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    // The signal comes last, when the label's own state is settled, because the connected slot
    // hides the window.
    if (click)
        emit clicked();
}

SplashWindow::SplashWindow(QWidget* mainWindow, QWidget* progressWindow,
                           std::optional<int> branding, const Clock* clock, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mainWindow_(mainWindow), progressWindow_(progressWindow), clock_(clock ? clock : &ownClock_) {
    // The static's initialiser runs once per process, however many splash windows are made, and
    // must come before the pictures are loaded from the resources.
    static const bool registered = (registerArtwork(), true);
    Q_UNUSED(registered);

    setObjectName(QStringLiteral("splashWindow"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    makerImage_ = new ClickableImage(this);
    makerImage_->setObjectName(QStringLiteral("makerImage"));
    makerImage_->setAlignment(Qt::AlignCenter);
    makerImage_->setPixmap(makerPicture());
    connect(makerImage_, &ClickableImage::clicked, this, &SplashWindow::hideSplash);

    brandImage_ = new QLabel(this);
    brandImage_->setObjectName(QStringLiteral("brandImage"));
    brandImage_->setAlignment(Qt::AlignCenter);
    brandImage_->setPixmap(brandPicture());

    resize(kDesignWidth, kDesignHeight);

    // Must stay last: it may show the window, and resizeEvent then uses both image labels.
    applyBranding(branding);
}

void SplashWindow::hideSplash() {
    hide();
}

void SplashWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    makerImage_->setGeometry(rect());
    brandImage_->setGeometry(rect());
}

void SplashWindow::applyBranding(std::optional<int> branding) {
    if (!branding)
        return; // the captions keep their design-time texts

    const auto setCaptions = [this](const QString& main, const QString& progress) {
        if (mainWindow_)
            mainWindow_->setWindowTitle(main);
        if (progressWindow_)
            progressWindow_->setWindowTitle(progress);
    };

    // A value other than 0 and 100, such as 7, gives neutral captions and no splash.
    switch (*branding) {
    case 0:
        setCaptions(QStringLiteral("Quorvane Inc :- Flash Loader"),
                    QStringLiteral("Quorvane Inc :- File Upload Progress"));
        brandImage_->hide();
        showFor(600, 400);
        break;
    case 100:
        setCaptions(QStringLiteral("WQX :- Flash Loader"),
                    QStringLiteral("WQX :- File Upload Progress"));
        makerImage_->hide();
        showFor(800, 700);
        break;
    default:
        setCaptions(QStringLiteral("Flash Loader"), QStringLiteral("Flash Loader"));
        break;
    }
}

void SplashWindow::showFor(int width, int height) {
    resize(this->width(), height);
    resize(width, height);
    // Centres on the area left free by panels. On 1920 x 1040 at the origin, a 600 x 400 splash
    // moves to (959 - 299, 519 - 199) = (660, 320).
    if (const QScreen* where = screen())
        move(where->availableGeometry().center() - rect().center());
    show();
    clock_->processEvents();
    // Let the window system map the window so that the picture is painted before the pause.
    const qint64 start = clock_->elapsedMs();
    while (!(windowHandle() && windowHandle()->isExposed())) {
        // Each round waits only for what remains of the limit, 160 ms after 90 have passed, so a
        // platform that never exposes the window cannot hold up start-up.
        const qint64 left = kExposeWaitMs - (clock_->elapsedMs() - start);
        if (left <= 0)
            break;
        clock_->waitForEvents(left);
    }
    // Paints what the exposure has queued; the sleep that follows handles no events.
    clock_->processEvents();
    clock_->sleep(kSplashMs);
    // Handles what arrived during the sleep, such as a click on the maker's picture.
    clock_->processEvents();
}

} // namespace flash
