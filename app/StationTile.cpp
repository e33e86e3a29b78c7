/*
 * Draws one port's tile from texts made elsewhere. The constructor builds the widgets once and
 * shows an empty state; from then on showTexts() changes what they say and fitFaces() their fonts
 * and heights. Both end in fitLines(), as a resize does, because the shortened port and file names
 * depend on text, font and width together. port_ and file_ keep the whole names, so each fitting
 * starts from the full text and not from one already cut.
 */
#include "app/StationTile.h"

#include "app/AppLook.h"
#include "units/UnitDisplay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace flash {

namespace {

const QChar kBreak(0x200B); // a place to break a line, drawn as nothing

// Touches the label only when its text differs: showTexts() sets all of them even when one has
// changed, and fitLines() runs inside a resize, where a needless change could ask for another
// layout.
void setText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

} // namespace

// Tries ever shorter forms, longest first, and takes the first that fits, so as much of the name
// stays as the width allows. A text of ten characters is tried at 9, 8 and so on down to 2.
QString fittedText(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // Fewer characters until it fits: its start and, longer, its end stay.
    for (int n = int(text.size()) - 1; n > 1; --n) {
        const QString shorter = units::shortenedInTheMiddle(text, n);
        if (metrics.horizontalAdvance(shorter) <= width)
            return shorter;
    }
    // Nothing fitted, as in a label that has no width yet: the shortest form is returned even if
    // it is too wide.
    return units::shortenedInTheMiddle(text, 1);
}

// The result is for showing only. "a/b_c" comes back with seven characters instead of five, so it
// no longer equals the name it was made from and does not open as a path.
QString breakableText(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar c : text) {
        out += c;
        // The break goes after the mark, so a wrapped line ends with its '/' or '-' and the next
        // begins with a name.
        if (c == QLatin1Char('/') || c == QLatin1Char('_') || c == QLatin1Char('-') ||
            c == QLatin1Char('.'))
            out += kBreak;
    }
    return out;
}

// port_ is set in the initialiser list because label() already reads it for the accessible names.
StationTile::StationTile(const QString& port, QWidget* parent) : QFrame(parent), port_(port) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(port + QStringLiteral(" tile"));
    portLabel_ = label("portLabel", QStringLiteral("port"), false);
    portLabel_->setToolTip(port);
    // The port's and the file's names are shortened to their width instead (fitLines()).
    portLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    unitLabel_ = label("unitLabel", QStringLiteral("unit"), false);
    activityLabel_ = label("activityLabel", QStringLiteral("activity"), true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->setAccessibleName(port + QStringLiteral(" progress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    fileLabel_ = label("fileLabel", QStringLiteral("file"), false);
    // Ignored keeps the text's width out of the layout; otherwise a long file name would set the
    // least width of the tile, and with it that of its column.
    fileLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    percentLabel_ = label("percentLabel", QStringLiteral("percent"), false);
    timeLeftLabel_ = label("timeLeftLabel", QStringLiteral("time left"), false);
    verdictLabel_ = label("verdictLabel", QStringLiteral("verdict"), false);
    verdictLabel_->setAlignment(Qt::AlignCenter);
    // A label does not fill its background by itself: without this the colour that paintVerdict()
    // puts into the palette would not be seen.
    verdictLabel_->setAutoFillBackground(true);
    detailLabel_ = label("detailLabel", QStringLiteral("detail"), true);
    tallyLabel_ = label("tallyLabel", QStringLiteral("tally"), true);
    troubleLabel_ = label("recordTroubleLabel", QStringLiteral("record trouble"), true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->addWidget(portLabel_, 1);
    head->addWidget(unitLabel_);
    unitLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addLayout(head);
    layout->addWidget(activityLabel_);
    layout->addWidget(progress_);
    auto* upload = new QHBoxLayout;
    upload->setSpacing(upload->spacing() + 8); // the percent apart from the time left
    upload->addWidget(fileLabel_, 1);
    upload->addWidget(percentLabel_);
    upload->addWidget(timeLeftLabel_);
    layout->addLayout(upload);
    layout->addWidget(verdictLabel_);
    layout->addWidget(detailLabel_, 1);
    layout->addWidget(tallyLabel_);
    layout->addWidget(troubleLabel_);
    // A state without unit, upload or result gives the first texts, and its percent of -1 hides
    // the progress line until an upload runs.
    TileState empty;
    empty.port = port;
    showTexts(tileTexts(empty), QString());
}

// Plain text matters here: replies and error messages come from outside, and a '<' in them must be
// shown, not read as markup.
QLabel* StationTile::label(const char* name, const QString& accessible, bool wrap) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setAccessibleName(port_ + QLatin1Char(' ') + accessible);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

void StationTile::showTexts(const TileTexts& t, const QString& trouble) {
    setText(unitLabel_, t.unit);
    setText(activityLabel_, breakableText(t.activity));
    // 0 is an upload that has just begun and is shown; only a negative percent means that there is
    // none.
    const bool uploading = t.percent >= 0;
    progress_->setVisible(uploading);
    fileLabel_->setVisible(uploading);
    percentLabel_->setVisible(uploading);
    timeLeftLabel_->setVisible(uploading && !t.timeLeft.isEmpty());
    // Without an upload the file and percent keep their last values, unseen because their widgets
    // are hidden.
    if (uploading) {
        progress_->setValue(t.percent);
        file_ = t.file;
        fileLabel_->setToolTip(t.file);
        setText(percentLabel_, QStringLiteral("%1%").arg(t.percent));
        setText(timeLeftLabel_, t.timeLeft);
    }
    paintVerdict(t.verdict);
    setText(detailLabel_, breakableText(t.detail));
    setText(tallyLabel_, t.tally);
    setText(troubleLabel_,
            trouble.isEmpty() ? QString() : breakableText(QStringLiteral("record: ") + trouble));
    troubleLabel_->setVisible(!trouble.isEmpty());
    // Last, since the file label gets its text only here, from the file_ set above.
    fitLines();
}

void StationTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitLines();
}

void StationTile::fitLines() {
    setText(portLabel_,
            fittedText(port_, portLabel_->fontMetrics(), portLabel_->contentsRect().width()));
    setText(fileLabel_,
            fittedText(file_, fileLabel_->fontMetrics(), fileLabel_->contentsRect().width()));
}

// An unchanged verdict is not painted again. An empty one goes on even when the label is empty
// already, because the first call has to hide it.
void StationTile::paintVerdict(const QString& verdict) {
    if (verdictLabel_->text() == verdict && !verdict.isEmpty())
        return;
    verdictLabel_->setText(verdict);
    verdictLabel_->setVisible(!verdict.isEmpty());
    // Green for OK, red for FAILED: the word says it as well, for whom the colours do not.
    QPalette p = palette();
    // The palette starts as the tile's own, so an empty verdict also clears the last unit's
    // colour. Any word other than "OK" turns red.
    if (!verdict.isEmpty()) {
        const QColor colour =
            verdict == QLatin1String("OK") ? QColor(0x1b, 0x7f, 0x37) : QColor(0xc0, 0x1c, 0x1c);
        p.setColor(QPalette::Window, colour);
        p.setColor(QPalette::WindowText, Qt::white);
    }
    verdictLabel_->setPalette(p);
}

// Sizes follow the tile's height within limits. At 400 pixels the small face would be 20 and is
// held at 16, the verdict gets 57 and the bar 16; at 200 the small face is raised from 10 to 11.
void StationTile::fitFaces(int height) {
    QFont small = windowFont();
    small.setPixelSize(qBound(11, height / 20, 16));
    for (QLabel* l : {portLabel_, unitLabel_, activityLabel_, fileLabel_, percentLabel_,
                      timeLeftLabel_, detailLabel_, tallyLabel_, troubleLabel_})
        l->setFont(small);
    QFont bold = small;
    bold.setBold(true);
    portLabel_->setFont(bold);
    unitLabel_->setFont(bold);
    QFont big = small;
    big.setBold(true);
    big.setPixelSize(qBound(18, height / 7, 64));
    verdictLabel_->setFont(big);
    verdictLabel_->setMinimumHeight(QFontMetrics(big).height() + 4);
    progress_->setFixedHeight(qBound(8, height / 25, 16));
    // The lines the longer texts may take at a tile's width.
    const int line = QFontMetrics(small).lineSpacing();
    // Room is kept for these lines even when the texts are short, so the rows below do not jump as
    // the texts change.
    activityLabel_->setMinimumHeight(2 * line);
    tallyLabel_->setMinimumHeight(2 * line);
    detailLabel_->setMinimumHeight(3 * line);
    // Another font gives the names another width, so they are shortened anew.
    fitLines();
}

QString StationTile::verdict() const {
    return verdictLabel_->text();
}

} // namespace flash
