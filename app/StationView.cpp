/*
 * Runs a station in a window. start() checks the choice, then builds the log, the tiles and the
 * supervisor, whose signals feed the tiles; these in turn signal which widget to redraw. An index
 * means the same port in station_, tiles_ and tileWidgets_, as all follow the order of the chosen
 * ports. Stopping takes time: requestStop() and stopAndClose() only ask for it, and onStopped()
 * finishes, closing the window when closeWhenStopped_ is set.
 */
#include "app/StationView.h"

#include "app/AppLook.h"
#include "app/StationTile.h"
#include "app/StationTiles.h"
#include "core/Settings.h"
#include "units/StationSupervisor.h"
#include "units/UnitLog.h"
#include "units/UnitRunOptions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cmath>
#include <csignal>

namespace flash {

namespace {

// The columns that give the largest square-ish tiles for `n` tiles in `room`.
int bestColumns(int n, QSize room) {
    // Four tiles in 800 by 400: one column gives a side of 100, two give 200, three and four no
    // more than that, so two it is. On a tie the fewer columns stay, and a room without any size
    // gives one column.
    int best = 1;
    double bestSide = 0;
    for (int c = 1; c <= n; ++c) {
        // Rounded up, so that a last row that is not full counts: five tiles in two columns need
        // three rows.
        const int rows = (n + c - 1) / c;
        const double side = std::min(room.width() / double(c), room.height() / double(rows));
        if (side > bestSide) {
            bestSide = side;
            best = c;
        }
    }
    return best;
}

QLabel* topLabel(QWidget* parent, const char* name, const QString& accessible) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAccessibleName(accessible);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

// The runner beside this program goes first, then the one in the neighbouring cli directory, then
// the search path. The result is empty when none is found, which start() refuses.
QString stationRunnerProgram() {
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& path : {here + QStringLiteral("/flash-loader-cli"),
                                here + QStringLiteral("/../cli/flash-loader-cli")}) {
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return QStandardPaths::findExecutable(QStringLiteral("flash-loader-cli"));
}

StationView::StationView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StationView"));
    setWindowTitle(QStringLiteral("Flash Loader Station"));
    setFont(windowFont());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    auto* top = new QHBoxLayout;
    totalLabel_ = topLabel(this, "totalLabel", QStringLiteral("total"));
    QFont bold = windowFont();
    bold.setPixelSize(16);
    bold.setBold(true);
    totalLabel_->setFont(bold);
    timeLabel_ = topLabel(this, "runningTimeLabel", QStringLiteral("running time"));
    timeLabel_->setFont(bold);
    recordLabel_ = topLabel(this, "recordLabel", QStringLiteral("record file"));
    stopButton_ = new QPushButton(QStringLiteral("Stop"), this);
    stopButton_->setObjectName(QStringLiteral("stopButton"));
    stopButton_->setAccessibleName(QStringLiteral("Stop the station"));
    stopButton_->setEnabled(false);
    top->addWidget(totalLabel_);
    top->addSpacing(16);
    top->addWidget(timeLabel_);
    top->addSpacing(16);
    top->addWidget(recordLabel_, 1);
    top->addWidget(stopButton_);
    layout->addLayout(top);
    grid_ = new QWidget(this);
    grid_->setObjectName(QStringLiteral("tileGrid"));
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setSpacing(4);
    layout->addWidget(grid_, 1);
    // The answer of requestStop() is dropped here; closeEvent() is the one that needs it.
    connect(stopButton_, &QPushButton::clicked, this, [this] { requestStop(); });
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &StationView::showTotal);
    // No is the default button, so a stray Enter does not stop the station. The box runs its own
    // event loop, and records keep coming in while the question is open.
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, QStringLiteral("Flash Loader"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    beep = [] { QApplication::beep(); };
}

// Defined here, where the types held by the unique_ptr members are complete.
StationView::~StationView() = default;

// The checks come before anything is built, and each failure sets `error` and returns false, so
// the user can correct the choice and try again. A view is good for one successful start:
// buildTiles() appends to tileWidgets_, and stopped_ is not set back.
bool StationView::start(const StationChoice& choice, const LoaderSettings& settings,
                        const QString& runner, QString& error) {
    if (choice.ports.isEmpty() || choice.script.isEmpty()) {
        error = QStringLiteral("the station needs a script and at least one port");
        return false;
    }
    if (runner.isEmpty()) {
        error = QStringLiteral("flash-loader-cli is not there: it runs every unit");
        return false;
    }
    if (const QStringList errors = settingsErrorMessages(settings); !errors.isEmpty()) {
        error = QStringLiteral("the station does not start: %1: %2")
                    .arg(QDir::current().absoluteFilePath(QString::fromLatin1(kSettingsFileName)),
                         errors.join(QLatin1Char(' ')));
        return false;
    }
    QFile script(choice.script);
    if (!script.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the script %1: %2")
                    .arg(choice.script, script.errorString());
        return false;
    }
    // The script is read once, here, so the launch carries its text as it was at the start, along
    // with an absolute path.
    units::ChildLaunch launch{
        {}, QFileInfo(choice.script).absoluteFilePath(), script.readAll(), runner};
    // The log is opened before the tiles are built, so a message may come while tiles_ is still
    // null; the label at the top shows it in either case.
    log_ = std::make_unique<units::UnitLog>([this](const QString& message) {
        if (tiles_)
            tiles_->setRecordTrouble(message);
        recordLabel_->setText(QStringLiteral("record: ") + message);
    });
    if (!log_->tryOpen(choice.record)) {
        // The error's text is taken before reset(), which destroys the log that holds it.
        error = QStringLiteral("cannot open the record %1: %2").arg(choice.record, log_->error());
        log_.reset();
        return false;
    }
    beepOnFailure_ = choice.beepOnFailure;
    recordLabel_->setText(choice.record.isEmpty()
                              ? QStringLiteral("record: none")
                              : QStringLiteral("record: ") +
                                    QFileInfo(choice.record).absoluteFilePath());
    // The supervisor is given the log itself, so log_ has to be there first. `launch` is moved
    // from and must not be used below.
    station_ = std::make_unique<units::StationSupervisor>(
        choice.ports, units::lineSetupFor(settings, std::nullopt), std::move(launch), *log_);
    QStringList names;
    for (const QString& port : choice.ports)
        names << units::unitName(port);
    // Tiles, then connections, then station_->start(): the handlers use tiles_ and tileWidgets_
    // without a check, and records may come as soon as the station starts.
    buildTiles(names);
    connectStation();
    // Started before showTotal(), which reads the elapsed time.
    runningTime_.start();
    clock_.start();
    stopButton_->setEnabled(true);
    showTotal();
    station_->start();
    return true;
}

// Still true between the request to stop and onStopped(), while children may yet be ending.
bool StationView::running() const {
    return station_ && !stopped_;
}

QList<qint64> StationView::runningChildren() const {
    QList<qint64> pids;
    if (!station_)
        return pids;
    for (int i = 0; i < station_->size(); ++i) {
        const auto& child = station_->port(i).child;
        // A port between units has no child or an ended one. Only pids above 0 are listed, as
        // kill() takes 0 and negative numbers for groups of processes.
        if (child && !child->hasEnded() && child->processId() > 0)
            pids << child->processId();
    }
    return pids;
}

void StationView::buildTiles(const QStringList& ports) {
    tiles_ = std::make_unique<StationTiles>(ports);
    for (int i = 0; i < ports.size(); ++i) {
        auto* tile = new StationTile(ports[i], grid_);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        tileWidgets_ << tile;
    }
    // Connected once all widgets are there, since showTile() looks them up by index.
    connect(tiles_.get(), &StationTiles::tileChanged, this, &StationView::showTile);
    connect(tiles_.get(), &StationTiles::totalChanged, this, &StationView::showTotal);
    placeTiles();
}

void StationView::placeTiles() {
    // Resizes come before start() too. With no tiles there would be no rows, and the height below
    // would be divided by zero.
    if (tileWidgets_.isEmpty())
        return;
    // The grid's room in the window (its own size follows later, when the layout runs).
    const int top = std::max(stopButton_->sizeHint().height(), totalLabel_->sizeHint().height());
    // The 12 pixels across are the layout's left and right margins of 6 each.
    const QSize room = size() - QSize(12, top + 16);
    const int columns = bestColumns(int(tileWidgets_.size()), room);
    const int rows = (int(tileWidgets_.size()) + columns - 1) / columns;
    // The gaps between rows come off first: 600 pixels in two rows with a gap of 4 give tiles of
    // 298.
    const int tileHeight = (room.height() - (rows - 1) * gridLayout_->spacing()) / rows;
    for (StationTile* tile : tileWidgets_)
        tile->fitFaces(tileHeight);
    // The faces follow every resize, but the grid is laid out anew only when the number of columns
    // changes; the number of tiles is fixed, so the rows then stay the same too.
    if (columns == columns_)
        return;
    columns_ = columns;
    for (StationTile* tile : tileWidgets_)
        gridLayout_->removeWidget(tile);
    // Filled row by row: with three columns, tile 4 goes to row 1, column 1, both counted from 0.
    for (int i = 0; i < tileWidgets_.size(); ++i)
        gridLayout_->addWidget(tileWidgets_[i], i / columns, i % columns);
    for (int c = 0; c < columns; ++c)
        gridLayout_->setColumnStretch(c, 1);
    for (int r = 0; r < rows; ++r)
        gridLayout_->setRowStretch(r, 1);
}

void StationView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTiles();
}

void StationView::connectStation() {
    using units::StationSupervisor;
    StationSupervisor* s = station_.get();
    connect(s, &StationSupervisor::record, this,
            [this](int i, const QByteArray& line) { tiles_->takeRecord(i, line); });
    connect(s, &StationSupervisor::obstacleChanged, this, [this](int i) {
        // The watch is read when the signal comes, because the signal carries only the port's
        // index.
        const units::PortWatch& watch = *station_->port(i).watch;
        tiles_->setObstacle(i, watch.obstacle(), watch.deviceMissing());
    });
    connect(s, &StationSupervisor::recordsCame, this, &StationView::showTile);
    connect(s, &StationSupervisor::unitEnded, this, &StationView::onUnitEnded);
    connect(s, &StationSupervisor::stopped, this, &StationView::onStopped);
}

void StationView::showTile(int i) {
    tileWidgets_[i]->showTexts(tiles_->texts(i), tiles_->recordTrouble());
}

void StationView::showTotal() {
    if (!tiles_)
        return;
    totalLabel_->setText(tiles_->totalText());
    timeLabel_->setText(
        QStringLiteral("running %1").arg(runningTimeText(runningTime_.elapsed() / 1000)));
}

void StationView::onUnitEnded(int i, const units::UnitResult& r) {
    // One port may have stopped while others still run, so its tile is marked now and not in
    // onStopped().
    if (station_->port(i).phase == units::StationPhase::Stopped)
        tiles_->setStopped(i);
    // No beep once the station is stopping: the units it cuts short fail because of the stop.
    if (r.result != QLatin1String("ok") && beepOnFailure_ && !station_->stopping())
        beep();
}

// False means only that the user said no and the station goes on. True means that it has stopped,
// was never started, or has now been asked to stop.
bool StationView::requestStop() {
    if (!running())
        return true;
    // Ports that wait or show a verdict lose nothing by a stop, so the question comes only when a
    // unit is being flashed.
    if (tiles_->anyFlashing()) {
        QStringList flashing;
        for (int i = 0; i < tiles_->size(); ++i) {
            if (tiles_->flashing(i))
                flashing << tiles_->tile(i).port;
        }
        const QString question =
            QStringLiteral("A unit is being flashed on %1. Stop the station? The run stops "
                           "(\"Interrupted\") and the unit counts as failed.")
                .arg(flashing.join(QStringLiteral(", ")));
        if (!confirm(question))
            return false;
    }
    stopButton_->setEnabled(false);
    station_->stop(SIGTERM);
    return true;
}

// Stops without a question, passing on the given signal. The flag is set first, so that
// onStopped() finds it however soon it runs.
void StationView::stopAndClose(int sig) {
    closeWhenStopped_ = true;
    if (!running()) {
        close();
        return;
    }
    stopButton_->setEnabled(false);
    station_->stop(sig);
}

void StationView::onStopped() {
    // The closing steps and the signal to listeners happen once, even if the supervisor reports
    // its stop again.
    if (stopped_)
        return;
    // Set before the window closes: closeEvent() asks running(), and would otherwise refuse and
    // begin another stop.
    stopped_ = true;
    clock_.stop();
    for (int i = 0; i < tiles_->size(); ++i)
        tiles_->setStopped(i);
    // Once more after the clock has stopped, so the last running time stays on screen.
    showTotal();
    emit stopped();
    if (closeWhenStopped_)
        QTimer::singleShot(0, this, &QWidget::close);
}

void StationView::closeEvent(QCloseEvent* event) {
    if (!running()) {
        event->accept();
        return;
    }
    // The window stays open while the station stops, and onStopped() closes it by a second close
    // event, which is then accepted.
    event->ignore();
    closeWhenStopped_ = true;
    // The user chose to go on, so a later stop by the button must leave the window open.
    if (!requestStop())
        closeWhenStopped_ = false;
}

} // namespace flash
