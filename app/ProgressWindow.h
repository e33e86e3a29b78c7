#pragma once
// The upload progress window: which file goes out, its size, checksum and load address, and a
// bar that advances one step per block. It only renders the progress model; the model (and the
// stop request it holds) belongs to the engine.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace flash {

class ProgressModel;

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

    // Fills the labels and the bar from the model and shows the window (not modal).
    void showModel(const ProgressModel& model);
    // The bar follows the model's position.
    void stepModel(const ProgressModel& model);
    // Empties the bar and hides the window.
    void hideModel();

    // The room the value labels have up to their right-hand neighbour (the next caption, the
    // Cancel button or the window's edge).
    static constexpr int kBlockNameRoom = 216 - 4 - 67;
    static constexpr int kChecksumRoom = 216 - 4 - 67;
    static constexpr int kFileSizeRoom = 430 - 4 - 291;
    static constexpr int kLoadAddressRoom = 384 - 2 - 291;

    ProgressCaption* captionBar = nullptr;
    // Holds the controls; its size is the window's client area.
    QWidget* client = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* filePathCaption = nullptr;
    QLabel* filePathLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* fileNameCaption = nullptr;
    QLabel* fileNameLabel = nullptr;
    QLabel* fileSizeCaption = nullptr;
    QLabel* fileSizeLabel = nullptr;
    QLabel* checksumCaption = nullptr;
    QLabel* checksumLabel = nullptr;
    QLabel* loadAddressCaption = nullptr;
    QLabel* loadAddressLabel = nullptr;
    QPushButton* cancelButton = nullptr;

protected:
    // The window has no close control; a close request (Alt+F4, the window manager) while it
    // shows an upload is ignored.
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace flash
