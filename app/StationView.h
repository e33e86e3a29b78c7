#pragma once
// The station in the window: one tile per port in a grid that fills the window, the total over
// all ports with the station's running time at the top, where the record goes, and Stop. It
// runs the same unit supervisor as the console station (units/): each unit's run is the console
// runner in a process of its own, and the records are the same. While it runs nothing of its
// script, ports or settings can be changed; Stop, and closing the window, ask first while a
// unit is being flashed.

#include "app/StationChoice.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;

namespace flash {

struct LoaderSettings;
class StationTile;
class StationTiles;

namespace units {
class StationSupervisor;
class UnitLog;
struct UnitResult;
} // namespace units

// The console runner that runs each unit: beside this program, in the build folder's cli/, or
// on the PATH.
QString stationRunnerProgram();

class StationView : public QWidget {
    Q_OBJECT
public:
    explicit StationView(QWidget* parent = nullptr);
    ~StationView() override;

    // Starts the station: the script is read once, the record file opened, the ports watched;
    // each unit is run by `runner` (the console runner). False, with `error` told, when it
    // cannot start (nothing runs then).
    bool start(const StationChoice& choice, const LoaderSettings& settings, const QString& runner,
               QString& error);
    bool running() const;
    // The tiles' model and widgets (null before the start).
    const StationTiles* tiles() const { return tiles_.get(); }
    // The same, to be fed records that no run wrote (a picture of the view).
    StationTiles* tilesToFeed() { return tiles_.get(); }
    StationTile* tile(int i) const { return tileWidgets_.value(i); }
    // The process ids of the units' runs in progress.
    QList<qint64> runningChildren() const;

    // Stops the station, asking first when a unit is being flashed; false when the operator
    // said no. stopped() follows once every run has ended and every port is released.
    bool requestStop();
    // Stops the station without asking (a stop signal to the program): the runs in progress
    // get `sig`, and the window closes once every run has ended.
    void stopAndClose(int sig);

    // Replaceable (tests put their own in): the yes/no question before a flashing unit is
    // stopped; the audible signal on a failure.
    std::function<bool(const QString& question)> confirm;
    std::function<void()> beep;

signals:
    void stopped();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildTiles(const QStringList& ports);
    void placeTiles();
    void connectStation();
    void showTile(int i);
    void showTotal();
    void onUnitEnded(int i, const units::UnitResult& r);
    void onStopped();

    std::unique_ptr<units::UnitLog> log_;
    std::unique_ptr<units::StationSupervisor> station_;
    std::unique_ptr<StationTiles> tiles_;
    QList<StationTile*> tileWidgets_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QLabel* totalLabel_;
    QLabel* timeLabel_;
    QLabel* recordLabel_;
    QPushButton* stopButton_;
    QTimer clock_;
    QElapsedTimer runningTime_;
    int columns_ = 0;
    bool beepOnFailure_ = false;
    bool closeWhenStopped_ = false;
    bool stopped_ = false;
};

} // namespace flash
