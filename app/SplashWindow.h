#pragma once
// The splash window: at start it reads the branding position of the settings file, gives the
// main and progress windows their captions and, for the maker's and the second brand's
// branding, shows the brand's picture for 640 ms before the main window appears.

#include "core/Clock.h"
#include <optional>

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace flash {

// A picture that reports a click of the left mouse button.
class ClickableImage : public QLabel {
    Q_OBJECT
public:
    explicit ClickableImage(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    // How long the picture stays before start-up goes on.
    static constexpr int kSplashMs = 640;
    // The client area as designed, before the branding sizes the window to its picture.
    static constexpr int kDesignWidth = 795;
    static constexpr int kDesignHeight = 687;

    // Builds the window and applies the branding at once (captions of mainWindow and
    // progressWindow, and the splash for 0 and 100). The pause runs on clock (a plain sleep); no
    // clock means real time.
    // `branding` is the settings file's (position 23; none keeps the design-time look).
    SplashWindow(QWidget* mainWindow, QWidget* progressWindow,
                 std::optional<int> branding = std::nullopt, const Clock* clock = nullptr,
                 QWidget* parent = nullptr);

public slots:
    // Hides the splash window (clicking the maker's picture).
    void hideSplash();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The pictures, in this order: the maker's "makerImage" (a 600 x 400 bitmap) and the second
    // brand's "brandImage" (an 800 x 700 JPEG). Both fill the client area; the branding hides
    // one of them.
    ClickableImage* makerImage_;
    QLabel* brandImage_;

    void applyBranding(std::optional<int> branding);
    void showFor(int width, int height);

    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> progressWindow_;
    Clock ownClock_;
    const Clock* clock_;
};

} // namespace flash
