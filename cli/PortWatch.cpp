#include "cli/PortWatch.h"

#include "core/Settings.h"

#include <QFile>
#include <sys/stat.h>

namespace flash::cli {

namespace {

constexpr int kCom = 1; // the watch's own port map has this one port

} // namespace

LineSetup lineSetupFor(const LoaderSettings& settings, std::optional<int> baud) {
    LineSetup line;
    line.baud = baud.value_or(settings.baud.value_or(line.baud));
    line.dataBits = settings.dataBits.value_or(line.dataBits);
    if (settings.parity)
        line.parity = static_cast<Parity>(*settings.parity); // 0 to 4
    line.stopBits = settings.stopBits.value_or(line.stopBits);
    line.prompt1 = settings.promptChar1.value_or(line.prompt1);
    line.prompt2 = settings.promptChar2.value_or(line.prompt2);
    return line;
}

PortWatch::PortWatch(const QString& device, const LineSetup& line, QObject* parent)
    : QObject(parent), map_([&] {
          PortMap map;
          map.set(kCom, device);
          return map;
      }()),
      port_(map_), line_(line) {
    port_.setComNumber(kCom);
    port_.setBaud(line.baud);
    port_.setDataBits(line.dataBits);
    port_.setParity(line.parity);
    port_.setStopBits(line.stopBits);
    timer_.setInterval(kProbeIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PortWatch::tick);
    connect(&port_, &ComPort::dataReceived, this, &PortWatch::onReceived);
    connect(&port_, &ComPort::deviceLost, this, &PortWatch::onLost);
}

void PortWatch::waitForArrival() {
    mode_ = Mode::Arrival;
    probeOut_ = false;
    timer_.start();
    tick();
}

void PortWatch::waitForDeparture() {
    mode_ = Mode::Departure;
    probeOut_ = false;
    misses_ = 0;
    timer_.start();
    tick();
}

void PortWatch::release() {
    mode_ = Mode::Idle;
    timer_.stop();
    probeOut_ = false;
    port_.close();
}

QByteArray PortWatch::nodeIdentity() const {
    // A device node made again has another inode (a pseudo-terminal's may be the same); a link
    // made again has another inode or time of making. The node's own times are left out: its
    // mode and owner may be set after it appeared.
    const QByteArray path = QFile::encodeName(map_.device(kCom));
    struct stat st {};
    QByteArray identity;
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        identity = QByteArray::number(quint64(st.st_ino)) + ':' +
                   QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
                   QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ';';
    if (::stat(path.constData(), &st) != 0)
        return QByteArray();
    return identity + QByteArray::number(quint64(st.st_dev)) + ':' +
           QByteArray::number(quint64(st.st_ino)) + ':' + QByteArray::number(quint64(st.st_rdev));
}

void PortWatch::finish(Mode mode) {
    release();
    if (mode == Mode::Arrival)
        emit arrived();
    else
        emit departed();
}

void PortWatch::setObstacle(const QString& text) {
    if (text == obstacle_)
        return;
    obstacle_ = text;
    emit obstacleChanged();
}

void PortWatch::tick() {
    if (mode_ == Mode::Idle)
        return;
    if (mode_ == Mode::Departure && probeOut_ && !deviceGoes_ && ++misses_ >= kMissesForDeparture) {
        finish(Mode::Departure);
        return;
    }
    if (!port_.isPortAvailable(kCom) || (mode_ == Mode::Departure && nodeIdentity() != identity_)) {
        deviceGoes_ = true;
        port_.close();
        if (mode_ == Mode::Departure) {
            finish(Mode::Departure);
            return;
        }
        setObstacle(QStringLiteral("%1 is not there").arg(map_.device(kCom)));
        probeOut_ = false;
        return;
    }
    if (!port_.isOpen() && !port_.open()) {
        // Busy with another program, or not permitted: tried again at the next tick.
        setObstacle(port_.errorString());
        port_.close();
        probeOut_ = false;
        return;
    }
    setObstacle(QString());
    // A device that goes with its unit tells the departure itself: the unit is left alone.
    if (mode_ == Mode::Departure && deviceGoes_)
        return;
    probeOut_ = true;
    port_.writeText("\r");
}

void PortWatch::onReceived(const QByteArray& bytes) {
    if (mode_ == Mode::Idle || !probeOut_)
        return;
    if (!bytes.contains(line_.prompt1) && !bytes.contains(line_.prompt2))
        return;
    probeOut_ = false;
    misses_ = 0;
    if (mode_ == Mode::Arrival) {
        identity_ = nodeIdentity();
        finish(Mode::Arrival);
    }
}

void PortWatch::onLost() {
    // The device hung up: the unit with it has gone; a new one is looked for at the next tick.
    probeOut_ = false;
    deviceGoes_ = true;
    if (mode_ == Mode::Departure)
        finish(Mode::Departure);
}

} // namespace flash::cli
