/*
 * Shows the state of an upload in a small frameless window that paints its own border and caption.
 * showModel fills the labels, sets the bar's range and brings the window up; stepModel then moves
 * the bar alone, and hideModel empties it and hides the window. The caption strip takes its text
 * from the window's title and moves the whole window when dragged. The controls sit at fixed pixel
 * positions inside a client widget placed below the caption.
 */
#include "app/Progress.h"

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

namespace {

// The height is in pixels, not points, so the text keeps to the fixed pixel layout whatever the
// screen's resolution.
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
    // The Active colour group is named outright, so the caption keeps its colours when the window
    // loses activation.
    painter.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
    painter.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
    // The elision width matches the 4-pixel margins on both sides: a caption 430 wide leaves 422
    // for the text.
    painter.drawText(
        rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
        fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, width() - 8));
}

void ProgressCaption::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The window manager moves the window where it can; otherwise the caption follows the mouse.
    QWindow* handle = window()->windowHandle();
    // Manual dragging starts only if there is no native window handle or the system move is
    // refused; otherwise both would move the window.
    dragging_ = !(handle && handle->startSystemMove());
    // The offset from the window's corner to the mouse stays constant during a drag: pressed at
    // (300, 200) with the window at (250, 190) it is (50, 10), so a mouse at (310, 205) puts the
    // window at (260, 195).
    grabOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void ProgressCaption::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - grabOffset_);
}

void ProgressCaption::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

TProgressForm::TProgressForm(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The window draws its own small caption bar, with no buttons: a window manager may draw
    // minimise, maximise and close on a frame of its own whatever the hints say, and this window
    // offers none of them.
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Quorvane Inc. :- File Upload Progress"));
    // The border counts on both sides, giving 432 by 141 pixels; the client area therefore starts
    // at y = 17, below the border and the caption.
    setFixedSize(kClientWidth + 2 * kBorder, kCaptionHeight + kClientHeight + 2 * kBorder);
    move(0, 0);
    Caption = new ProgressCaption(this);
    Caption->setGeometry(kBorder, kBorder, kClientWidth, kCaptionHeight);

    // The client area: the controls at their positions, below the caption.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ProgressClient"));
    client->setGeometry(kBorder, kBorder + kCaptionHeight, kClientWidth, kClientHeight);
    // Font and palette are set on the client widget so that child controls without their own
    // inherit them.
    client->setFont(comicSans(11));
    QPalette pal = client->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    client->setPalette(pal);
    Client = client;

    Label1 = autoLabel(client, "Label1", QStringLiteral("TRANSFER STATUS "), 144, 0);
    Label1->setFont(comicSans(15));
    Label1->resize(149, 20);

    Label5 = autoLabel(client, "Label5", QStringLiteral("File Path :"), 8, 16);
    Label5->hide();
    FilePathLabel = new QLabel(QStringLiteral("FilePathLabel"), client);
    FilePathLabel->setObjectName(QStringLiteral("FilePathLabel"));
    FilePathLabel->setGeometry(83, 17, 406, 15);
    FilePathLabel->hide();

    FileProgressBar = new QProgressBar(client);
    FileProgressBar->setObjectName(QStringLiteral("FileProgressBar"));
    FileProgressBar->setGeometry(8, 40, 417, 25);
    // This range holds until showModel puts the upload's own maximum in its place.
    FileProgressBar->setRange(0, 100);
    FileProgressBar->setValue(0);
    FileProgressBar->setTextVisible(false);

    Label2 = autoLabel(client, "Label2", QStringLiteral("File Name : "), 8, 80);
    // The value labels carry their own names as text until showModel fills them in.
    BlockNameLabel = autoLabel(client, "BlockNameLabel", QStringLiteral("BlockNameLabel"), 67, 80);
    Label6 = autoLabel(client, "Label6", QStringLiteral("File Size"), 216, 80);
    FileSizeLabel = autoLabel(client, "FileSizeLabel", QStringLiteral("FileSizeLabel"), 291, 80);
    Label3 = autoLabel(client, "Label3", QStringLiteral("Checksum :"), 8, 104);
    ChecksumLabel = autoLabel(client, "ChecksumLabel", QStringLiteral("ChecksumLabel"), 67, 104);
    Label4 = autoLabel(client, "Label4", QStringLiteral("Load Address :"), 216, 104);
    LoadAddressLabel =
        autoLabel(client, "LoadAddressLabel", QStringLiteral("LoadAddressLabel"), 291, 104);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), client);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(384, 96, 41, 25);
    CancelButton->setEnabled(false);
}

void TProgressForm::showModel(const flash::ProgressModel& model) {
    // A long path keeps its end (the file's name) in view.
    setFittedText(BlockNameLabel, model.blockName, kBlockNameRoom, Qt::ElideLeft);
    // The checksum appears as upper-case hex without prefix or leading zeros: 2623 reads "A3F".
    setFittedText(ChecksumLabel, QString::number(model.checksum, 16).toUpper(), kChecksumRoom,
                  Qt::ElideRight);
    setFittedText(LoadAddressLabel, model.loadAddress, kLoadAddressRoom, Qt::ElideRight);
    setFittedText(FileSizeLabel, QString::number(model.fileSize), kFileSizeRoom, Qt::ElideRight);
    // The maximum has to come before the value, since QProgressBar ignores a value outside its
    // range: with an old maximum of 100, a position of 150 would be dropped.
    FileProgressBar->setMaximum(model.maximum);
    FileProgressBar->setValue(model.position);
    show();
    raise();
}

// Relies on the maximum set by showModel. The position is clamped because QProgressBar would
// ignore a larger one and stay where it was: with a maximum of 10, position 11 becomes 10.
void TProgressForm::stepModel(const flash::ProgressModel& model) {
    // A step past the maximum (the partial block after full ones) leaves the bar full; the
    // window is hidden right after.
    FileProgressBar->setValue(std::min(model.position, FileProgressBar->maximum()));
}

void TProgressForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's size, hence the
    // reduction. The children are inset by kBorder and leave this line uncovered.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Visibility decides the answer; hideModel gets past this because hide() sends no close event.
void TProgressForm::closeEvent(QCloseEvent* event) {
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

void TProgressForm::hideModel() {
    // Just the value is reset; the maximum of the last upload stays until the next showModel.
    FileProgressBar->setValue(0);
    hide();
}
