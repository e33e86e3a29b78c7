#pragma once
// The upload progress window: which file goes out, its size, checksum and load address, and a
// bar that advances one step per block. It only renders what the engine tells of the upload.

#include "core/LoaderView.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace flash {

// The window's own caption bar: the title on the active caption colour, no buttons; dragging it
// moves the window.
class ProgressCaption : public QWidget {
    Q_OBJECT
public:
    explicit ProgressCaption(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPoint grabOffset_;
};

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 430;
    static constexpr int kClientHeight = 123;
    static constexpr int kCaptionHeight = 16;
    static constexpr int kBorder = 1;

    explicit ProgressWindow(QWidget* parent = nullptr);

    // Fills the labels and the bar and shows the window (not modal).
    void showProgress(const ProgressFacts& progress);
    // The bar follows the upload's position.
    void stepProgress(const ProgressFacts& progress);
    // Empties the bar and hides the window.
    void hideProgress();

    // The room the value labels have up to their right-hand neighbour (the next caption, the
    // Cancel button or the window's edge).
    static constexpr int kBlockNameRoom = 216 - 4 - 67;
    static constexpr int kChecksumRoom = 216 - 4 - 67;
    static constexpr int kFileSizeRoom = 430 - 4 - 291;
    static constexpr int kLoadAddressRoom = 384 - 2 - 291;

protected:
    // The window has no close control; a close request (Alt+F4, the window manager) while it
    // shows an upload is ignored.
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ProgressCaption* captionBar_ = nullptr;
    // Holds the controls; its size is the window's client_ area.
    QWidget* client_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* filePathCaption_ = nullptr;
    QLabel* filePathLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* fileNameCaption_ = nullptr;
    QLabel* fileNameLabel_ = nullptr;
    QLabel* fileSizeCaption_ = nullptr;
    QLabel* fileSizeLabel_ = nullptr;
    QLabel* checksumCaption_ = nullptr;
    QLabel* checksumLabel_ = nullptr;
    QLabel* loadAddressCaption_ = nullptr;
    QLabel* loadAddressLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

} // namespace flash
