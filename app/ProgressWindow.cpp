/*
 * Draws a frameless, fixed-size upload window together with its caption bar and border, and
 * renders the ProgressFacts handed to it. showProgress sets the texts and the bar's range and
 * brings the window up, stepProgress then moves the bar within that range, and hideProgress
 * empties it for the next upload. The caption bar keeps no text of its own: it reads the window's
 * title at each paint, so a title set from outside appears there too.
 */
#include "app/ProgressWindow.h"

#include "app/AutoLabel.h"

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

// The size is in pixels, not points, so the text keeps its height at any screen DPI and still fits
// the fixed pixel positions of the controls.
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
    // The Active colour group is named explicitly, so the bar looks the same when the window does
    // not have the focus.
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
    // startSystemMove() returns false where the platform cannot move windows itself, and there is
    // no handle before the native window exists; in both cases dragging_ becomes true and
    // mouseMoveEvent does the moving.
    dragging_ = !(handle && handle->startSystemMove());
    // The distance from the window's corner to the mouse stays constant during a drag. Pressed at
    // (110, 8) with the window at (100, 0) it is (10, 8); a mouse at (210, 58) then puts the
    // window at (200, 50).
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
    // 430 + 2 = 432 pixels wide and 16 + 123 + 2 = 141 high; the border pixels stay free of child
    // widgets, so paintEvent can draw there.
    setFixedSize(kClientWidth + 2 * kBorder, kCaptionHeight + kClientHeight + 2 * kBorder);
    move(0, 0);
    captionBar_ = new ProgressCaption(this);
    captionBar_->setGeometry(kBorder, kBorder, kClientWidth, kCaptionHeight);

    // The client area: the controls at their positions, below the caption.
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("ProgressClient"));
    client_->setGeometry(kBorder, kBorder + kCaptionHeight, kClientWidth, kClientHeight);
    client_->setFont(comicSans(11));
    QPalette pal = client_->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    client_->setPalette(pal);

    // The larger font is set after the label is made, so its size is given explicitly here.
    titleLabel_ = autoLabel(client_, "titleLabel", QStringLiteral("TRANSFER STATUS "), 144, 0);
    titleLabel_->setFont(comicSans(15));
    titleLabel_->resize(149, 20);

    filePathCaption_ = autoLabel(client_, "filePathCaption", QStringLiteral("File Path :"), 8, 16);
    filePathCaption_->hide();
    filePathLabel_ = new QLabel(QStringLiteral("filePathLabel"), client_);
    filePathLabel_->setObjectName(QStringLiteral("filePathLabel"));
    filePathLabel_->setGeometry(83, 17, 406, 15);
    filePathLabel_->hide();

    progressBar_ = new QProgressBar(client_);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setGeometry(8, 40, 417, 25);
    // This range only holds until showProgress sets the upload's own maximum.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);

    fileNameCaption_ = autoLabel(client_, "fileNameCaption", QStringLiteral("File Name : "), 8, 80);
    fileNameLabel_ = autoLabel(client_, "fileNameLabel", QStringLiteral("fileNameLabel"), 67, 80);
    fileSizeCaption_ = autoLabel(client_, "fileSizeCaption", QStringLiteral("File Size"), 216, 80);
    fileSizeLabel_ = autoLabel(client_, "fileSizeLabel", QStringLiteral("fileSizeLabel"), 291, 80);
    checksumCaption_ = autoLabel(client_, "checksumCaption", QStringLiteral("Checksum :"), 8, 104);
    checksumLabel_ = autoLabel(client_, "checksumLabel", QStringLiteral("checksumLabel"), 67, 104);
    loadAddressCaption_ =
        autoLabel(client_, "loadAddressCaption", QStringLiteral("Load Address :"), 216, 104);
    loadAddressLabel_ =
        autoLabel(client_, "loadAddressLabel", QStringLiteral("loadAddressLabel"), 291, 104);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), client_);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setGeometry(384, 96, 41, 25);
    cancelButton_->setEnabled(false);
}

void ProgressWindow::showProgress(const ProgressFacts& model) {
    // A long path keeps its end (the file's name) in view.
    setFittedText(fileNameLabel_, model.blockName, kBlockNameRoom, Qt::ElideLeft);
    // The checksum is shown in upper-case hexadecimal without a prefix or leading zeros: 48879
    // reads "BEEF".
    setFittedText(checksumLabel_, QString::number(model.checksum, 16).toUpper(), kChecksumRoom,
                  Qt::ElideRight);
    setFittedText(loadAddressLabel_, model.loadAddress, kLoadAddressRoom, Qt::ElideRight);
    setFittedText(fileSizeLabel_, QString::number(model.fileSize), kFileSizeRoom, Qt::ElideRight);
    // The maximum has to come first: QProgressBar ignores a value outside its current range, so a
    // position of 150 would be lost while the maximum is still 100.
    progressBar_->setMaximum(model.maximum);
    progressBar_->setValue(model.position);
    show();
    raise();
}

// Relies on the maximum set by showProgress. QProgressBar ignores a larger value, so without the
// clamp the bar would stop one step short: with a maximum of 5, position 6 is set as 5.
void ProgressWindow::stepProgress(const ProgressFacts& model) {
    // A step past the maximum (the partial block after full ones) leaves the bar full; the
    // window is hidden right after.
    progressBar_->setValue(std::min(model.position, progressBar_->maximum()));
}

void ProgressWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so both are
    // reduced by 1 to keep the right and bottom edges inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// hideProgress is not held up by this, since hide() sends no close event.
void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void ProgressWindow::hideProgress() {
    progressBar_->setValue(0);
    hide();
}

} // namespace flash
