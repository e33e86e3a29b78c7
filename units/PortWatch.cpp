#include "units/PortWatch.h"

#include "core/NetworkAddress.h"
#include "core/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <utility>

namespace flash::units {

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

PortWatch::PortWatch(const QString& port, const LineSetup& line, QObject* parent)
    : QObject(parent), given_(port), map_([&] {
          PortMap map;
          map.set(kCom, deviceFromOption(port));
          return map;
      }()),
      port_(map_), line_(line) {
    port_.setComNumber(kCom);
    port_.setFraming({line.baud, line.dataBits, line.parity, line.stopBits});
    timer_.setInterval(kProbeIntervalMs);
    quiet_.setInterval(kAnswerQuietMs);
    quiet_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PortWatch::tick);
    connect(&quiet_, &QTimer::timeout, this, &PortWatch::onQuiet);
    listen_.setInterval(kListenMs);
    listen_.setSingleShot(true);
    connect(&listen_, &QTimer::timeout, this, [this] {
        if (mode_ == Mode::Arrival && port_.isOpen())
            probe();
    });
    connect(&port_, &ComPort::dataReceived, this, &PortWatch::onReceived);
    connect(&port_, &ComPort::deviceLost, this, &PortWatch::onLost);
}

QString PortWatch::device() const {
    return map_.device(kCom);
}

int PortWatch::heldDescriptor() const {
    return port_.descriptor();
}

void PortWatch::waitForArrival() {
    mode_ = Mode::Arrival;
    probeOut_ = false;
    noise_ = false;
    port_.setReading(true);
    timer_.start();
    tick();
}

void PortWatch::waitForDeparture() {
    mode_ = Mode::Departure;
    probeOut_ = false;
    misses_ = 0;
    // The run has ended: what it left unread is not the unit's answer.
    port_.setReading(true);
    if (port_.isOpen())
        port_.flushInput();
    timer_.start();
    tick();
}

void PortWatch::release() {
    mode_ = Mode::Idle;
    timer_.stop();
    quiet_.stop();
    listen_.stop();
    probeOut_ = false;
    port_.close();
}

QByteArray PortWatch::nodeIdentity() const {
    // A device node made again has another inode (a pseudo-terminal's may be the same); a link
    // made again has another inode or time of making. The node's own times are left out: its
    // mode and owner may be set after it appeared.
    // A port on a device server is a fixed line: its name is all there is of it.
    if (isNetworkPort(map_.device(kCom)))
        return map_.device(kCom).toUtf8();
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
    mode_ = Mode::Idle;
    timer_.stop();
    quiet_.stop();
    listen_.stop();
    probeOut_ = false;
    if (mode == Mode::Arrival) {
        // Held for the run: it reads the unit itself.
        port_.setReading(false);
        emit arrived();
    } else {
        emit departed();
    }
}

void PortWatch::setObstacle(const QString& text, bool missing) {
    if (text == obstacle_)
        return;
    obstacle_ = text;
    missing_ = missing;
    emit obstacleChanged();
}

void PortWatch::followName() {
    const QString device = deviceFromOption(given_);
    if (device == map_.device(kCom))
        return;
    port_.close();
    probeOut_ = false;
    map_.set(kCom, device);
}

QString PortWatch::absence() const {
    const QString device = map_.device(kCom);
    if (QFileInfo::exists(device))
        return QStringLiteral("%1 is not a serial device").arg(device);
    if (!given_.contains(QLatin1Char('/')))
        return QStringLiteral("%1 is not there (neither %2 nor /dev/%1)").arg(given_, device);
    return QStringLiteral("%1 is not there").arg(device);
}

void PortWatch::deviceWent() {
    port_.close();
    if (!deviceGoes_) {
        deviceGoes_ = true;
        emit deviceGoesLearned();
    }
    finish(Mode::Departure);
}

void PortWatch::tick() {
    if (mode_ == Mode::Idle)
        return;
    if (mode_ == Mode::Departure) {
        if (!port_.isPortAvailable(kCom) || nodeIdentity() != identity_) {
            deviceWent();
            return;
        }
        if (probeOut_ && !deviceGoes_ && ++misses_ >= kMissesForDeparture) {
            finish(Mode::Departure);
            return;
        }
    } else {
        // An answer that did not end at a prompt is noise too.
        noise_ = noise_ || (probeOut_ && !answer_.isEmpty());
        followName();
        if (!port_.isPortAvailable(kCom)) {
            port_.close();
            probeOut_ = false;
            setObstacle(absence(), true);
            return;
        }
    }
    const bool opened = !port_.isOpen();
    if (opened && !port_.open()) {
        // Busy with another program, or not permitted: tried again at the next tick.
        setObstacle(port_.errorString());
        port_.close();
        probeOut_ = false;
        return;
    }
    setObstacle(QString());
    if (opened && mode_ == Mode::Arrival) {
        // The line is listened to before its first probe, as between two probes.
        noise_ = false;
        probeOut_ = false;
        listen_.start();
        return;
    }
    // A device that goes with its unit tells the departure itself: the unit is left alone.
    if (mode_ == Mode::Departure && deviceGoes_)
        return;
    probe();
}

void PortWatch::probe() {
    port_.flushInput();
    answer_.clear();
    quiet_.stop();
    probeOut_ = false;
    // The line spoke by itself since the last probe: an answer now could be more of that.
    if (std::exchange(noise_, false) && mode_ == Mode::Arrival)
        return;
    probeOut_ = true;
    port_.writeText("\r");
}

void PortWatch::onReceived(const QByteArray& bytes) {
    if (mode_ == Mode::Idle)
        return;
    if (!probeOut_) {
        noise_ = true;
        return;
    }
    if (mode_ == Mode::Departure) {
        // Any prompt character tells that the unit is still there.
        if (bytes.contains(line_.prompt1) || bytes.contains(line_.prompt2)) {
            probeOut_ = false;
            misses_ = 0;
        }
        return;
    }
    answer_ += bytes;
    char last = 0;
    for (const char c : std::as_const(answer_)) {
        if (c != ' ')
            last = c;
    }
    if (last != 0 && (last == line_.prompt1 || last == line_.prompt2))
        quiet_.start();
    else
        quiet_.stop();
}

void PortWatch::onQuiet() {
    if (mode_ != Mode::Arrival || !probeOut_)
        return;
    identity_ = nodeIdentity();
    finish(Mode::Arrival);
}

void PortWatch::onLost() {
    // The device hung up: the unit with it has gone; a new one is looked for at the next tick.
    probeOut_ = false;
    quiet_.stop();
    if (mode_ == Mode::Departure)
        deviceWent();
}

} // namespace flash::units
