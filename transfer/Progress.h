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

class TProgressForm : public QWidget {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* parent = nullptr);

    // Fills the labels and the bar from the model and shows the window (not modal).
    void showModel(const flash::ProgressModel& model);
    // The bar follows the model's position.
    void stepModel(const flash::ProgressModel& model);
    // Empties the bar and hides the window.
    void hideModel();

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
};
