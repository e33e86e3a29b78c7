#include "app/Progress.h"

#include "app/AutoLabel.h"

#include "transfer/ProgressModel.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace {

constexpr int kClientWidth = 430;
constexpr int kClientHeight = 123;

QFont comicSans(int pixelHeight) {
    QFont font(QStringLiteral("Comic Sans MS"));
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace

TProgressForm::TProgressForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // A caption bar without buttons: no system menu, minimise, maximise or close.
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Quorvane Inc. :- File Upload Progress"));
    setFont(comicSans(11));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);

    Label1 = autoLabel(this, "Label1", QStringLiteral("TRANSFER STATUS "), 144, 0);
    Label1->setFont(comicSans(15));
    Label1->resize(149, 20);

    Label5 = autoLabel(this, "Label5", QStringLiteral("File Path :"), 8, 16);
    Label5->hide();
    FilePathLabel = new QLabel(QStringLiteral("FilePathLabel"), this);
    FilePathLabel->setObjectName(QStringLiteral("FilePathLabel"));
    FilePathLabel->setGeometry(83, 17, 406, 15);
    FilePathLabel->hide();

    FileProgressBar = new QProgressBar(this);
    FileProgressBar->setObjectName(QStringLiteral("FileProgressBar"));
    FileProgressBar->setGeometry(8, 40, 417, 25);
    FileProgressBar->setRange(0, 100);
    FileProgressBar->setValue(0);
    FileProgressBar->setTextVisible(false);

    Label2 = autoLabel(this, "Label2", QStringLiteral("File Name : "), 8, 80);
    BlockNameLabel = autoLabel(this, "BlockNameLabel", QStringLiteral("BlockNameLabel"), 67, 80);
    Label6 = autoLabel(this, "Label6", QStringLiteral("File Size"), 216, 80);
    FileSizeLabel = autoLabel(this, "FileSizeLabel", QStringLiteral("FileSizeLabel"), 291, 80);
    Label3 = autoLabel(this, "Label3", QStringLiteral("Checksum :"), 8, 104);
    ChecksumLabel = autoLabel(this, "ChecksumLabel", QStringLiteral("ChecksumLabel"), 67, 104);
    Label4 = autoLabel(this, "Label4", QStringLiteral("Load Address :"), 216, 104);
    LoadAddressLabel =
        autoLabel(this, "LoadAddressLabel", QStringLiteral("LoadAddressLabel"), 291, 104);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(384, 96, 41, 25);
    CancelButton->setEnabled(false);
}

void TProgressForm::showModel(const flash::ProgressModel& model) {
    // A long path keeps its end (the file's name) in view.
    setFittedText(BlockNameLabel, model.blockName, kBlockNameRoom, Qt::ElideLeft);
    setFittedText(ChecksumLabel, QString::number(model.checksum, 16).toUpper(), kChecksumRoom,
                  Qt::ElideRight);
    setFittedText(LoadAddressLabel, model.loadAddress, kLoadAddressRoom, Qt::ElideRight);
    setFittedText(FileSizeLabel, QString::number(model.fileSize), kFileSizeRoom, Qt::ElideRight);
    FileProgressBar->setMaximum(model.maximum);
    FileProgressBar->setValue(model.position);
    show();
    raise();
}

void TProgressForm::stepModel(const flash::ProgressModel& model) {
    // A step past the maximum (the partial block after full ones) leaves the bar full; the
    // window is hidden right after.
    FileProgressBar->setValue(std::min(model.position, FileProgressBar->maximum()));
}

void TProgressForm::closeEvent(QCloseEvent* event) {
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void TProgressForm::hideModel() {
    FileProgressBar->setValue(0);
    hide();
}
