#include "app/ProgressWindow.h"

#include "app/AutoLabel.h"

#include "transfer/ProgressModel.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

namespace flash {

namespace {

QFont comicSans(int pixelHeight) {
    QFont font(QStringLiteral("Comic Sans MS"));
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace

ProgressCaption::ProgressCaption(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("ProgressCaption"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setBold(true);
    setFont(font);
}

void ProgressCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
    painter.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
    painter.drawText(
        rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
        fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, width() - 8));
}

void ProgressCaption::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The window manager moves the window where it can; otherwise the caption follows the mouse.
    QWindow* handle = window()->windowHandle();
    dragging_ = !(handle && handle->startSystemMove());
    grabOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void ProgressCaption::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - grabOffset_);
}

void ProgressCaption::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

ProgressWindow::ProgressWindow(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The window draws its own small caption bar, with no buttons: a window manager may draw
    // minimise, maximise and close on a frame of its own whatever the hints say, and this window
    // offers none of them.
    setObjectName(QStringLiteral("progressWindow"));
    setWindowTitle(QStringLiteral("Quorvane Inc. :- File Upload Progress"));
    setFixedSize(kClientWidth + 2 * kBorder, kCaptionHeight + kClientHeight + 2 * kBorder);
    move(0, 0);
    captionBar = new ProgressCaption(this);
    captionBar->setGeometry(kBorder, kBorder, kClientWidth, kCaptionHeight);

    // The client area: the controls at their positions, below the caption.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ProgressClient"));
    client->setGeometry(kBorder, kBorder + kCaptionHeight, kClientWidth, kClientHeight);
    client->setFont(comicSans(11));
    QPalette pal = client->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    client->setPalette(pal);
    this->client = client;

    titleLabel = autoLabel(client, "titleLabel", QStringLiteral("TRANSFER STATUS "), 144, 0);
    titleLabel->setFont(comicSans(15));
    titleLabel->resize(149, 20);

    filePathCaption = autoLabel(client, "filePathCaption", QStringLiteral("File Path :"), 8, 16);
    filePathCaption->hide();
    filePathLabel = new QLabel(QStringLiteral("filePathLabel"), client);
    filePathLabel->setObjectName(QStringLiteral("filePathLabel"));
    filePathLabel->setGeometry(83, 17, 406, 15);
    filePathLabel->hide();

    progressBar = new QProgressBar(client);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(8, 40, 417, 25);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);

    fileNameCaption = autoLabel(client, "fileNameCaption", QStringLiteral("File Name : "), 8, 80);
    fileNameLabel = autoLabel(client, "fileNameLabel", QStringLiteral("fileNameLabel"), 67, 80);
    fileSizeCaption = autoLabel(client, "fileSizeCaption", QStringLiteral("File Size"), 216, 80);
    fileSizeLabel = autoLabel(client, "fileSizeLabel", QStringLiteral("fileSizeLabel"), 291, 80);
    checksumCaption = autoLabel(client, "checksumCaption", QStringLiteral("Checksum :"), 8, 104);
    checksumLabel = autoLabel(client, "checksumLabel", QStringLiteral("checksumLabel"), 67, 104);
    loadAddressCaption =
        autoLabel(client, "loadAddressCaption", QStringLiteral("Load Address :"), 216, 104);
    loadAddressLabel =
        autoLabel(client, "loadAddressLabel", QStringLiteral("loadAddressLabel"), 291, 104);

    cancelButton = new QPushButton(QStringLiteral("Cancel"), client);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(384, 96, 41, 25);
    cancelButton->setEnabled(false);
}

void ProgressWindow::showModel(const ProgressModel& model) {
    // A long path keeps its end (the file's name) in view.
    setFittedText(fileNameLabel, model.blockName, kBlockNameRoom, Qt::ElideLeft);
    setFittedText(checksumLabel, QString::number(model.checksum, 16).toUpper(), kChecksumRoom,
                  Qt::ElideRight);
    setFittedText(loadAddressLabel, model.loadAddress, kLoadAddressRoom, Qt::ElideRight);
    setFittedText(fileSizeLabel, QString::number(model.fileSize), kFileSizeRoom, Qt::ElideRight);
    progressBar->setMaximum(model.maximum);
    progressBar->setValue(model.position);
    show();
    raise();
}

void ProgressWindow::stepModel(const ProgressModel& model) {
    // A step past the maximum (the partial block after full ones) leaves the bar full; the
    // window is hidden right after.
    progressBar->setValue(std::min(model.position, progressBar->maximum()));
}

void ProgressWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void ProgressWindow::hideModel() {
    progressBar->setValue(0);
    hide();
}

} // namespace flash
