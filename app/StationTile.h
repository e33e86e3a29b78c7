#pragma once
// One port's tile in the station view: the port's name, the unit's number, what it does (with a
// progress bar, the file, the percent and the time left while it flashes), the verdict large in
// colour and in words, the failure's first error or the unit's serial number, and the port's
// tally. Every element has an object name and an accessible name that starts with the port's.

#include "app/StationTiles.h"

#include <QFrame>

class QLabel;
class QProgressBar;

namespace flash {

class StationTile : public QFrame {
    Q_OBJECT
public:
    explicit StationTile(const QString& port, QWidget* parent = nullptr);

    // Shows `texts`; `trouble`: why records are not written (empty: they are).
    void showTexts(const TileTexts& texts, const QString& trouble);
    // Sizes the faces for a tile of `height` pixels.
    void fitFaces(int height);

    // "OK", "FAILED" or empty.
    QString verdict() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label(const char* name, const QString& accessible, bool wrap);
    void paintVerdict(const QString& verdict);
    // The one-line labels (the port's name, the file's) in their width, shortened in the
    // middle when they must be, whole in their tool tips.
    void fitLines();

    QString port_;
    QString file_;
    QLabel* portLabel_;
    QLabel* unitLabel_;
    QLabel* activityLabel_;
    QProgressBar* progress_;
    QLabel* fileLabel_;
    QLabel* percentLabel_;
    QLabel* timeLeftLabel_;
    QLabel* verdictLabel_;
    QLabel* detailLabel_;
    QLabel* tallyLabel_;
    QLabel* troubleLabel_;
};

// `text` in at most `width` pixels of `metrics`: shortened in the middle ("…") when longer.
QString fittedText(const QString& text, const QFontMetrics& metrics, int width);

// `text` with places to break a line after '/', '_', '-' and '.', so that a long device name
// wraps instead of being cut.
QString breakableText(const QString& text);

} // namespace flash
