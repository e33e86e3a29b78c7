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
}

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

class TProgressForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 430;
    static constexpr int kClientHeight = 123;
    static constexpr int kCaptionHeight = 16;
    static constexpr int kBorder = 1;

    explicit TProgressForm(QWidget* parent = nullptr);

    // Fills the labels and the bar from the model and shows the window (not modal).
    void showModel(const flash::ProgressModel& model);
    // The bar follows the model's position.
    void stepModel(const flash::ProgressModel& model);
    // Empties the bar and hides the window.
    void hideModel();

    // The room the value labels have up to their right-hand neighbour (the next caption, the
    // Cancel button or the window's edge).
    static constexpr int kBlockNameRoom = 216 - 4 - 67;
    static constexpr int kChecksumRoom = 216 - 4 - 67;
    static constexpr int kFileSizeRoom = 430 - 4 - 291;
    static constexpr int kLoadAddressRoom = 384 - 2 - 291;

    ProgressCaption* Caption = nullptr;
    // Holds the controls; its size is the window's client area.
    QWidget* Client = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* FilePathLabel = nullptr;
    QProgressBar* FileProgressBar = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* BlockNameLabel = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* FileSizeLabel = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* ChecksumLabel = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* LoadAddressLabel = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    // The window has no close control; a close request (Alt+F4, the window manager) while it
    // shows an upload is ignored.
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
