#include "core/Clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

namespace flash {

Clock::Clock() {
    started_.start();
}

bool Clock::setScale(double scale) {
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    scale_ = scale;
    return true;
}

qint64 Clock::scaled(qint64 ms) const {
    if (ms <= 0)
        return 0;
    const auto real = static_cast<qint64>(std::llround(static_cast<double>(ms) * scale_));
    return std::max<qint64>(real, 1);
}

void Clock::sleep(qint64 ms) const {
    const qint64 real = scaled(ms);
    if (real > 0)
        QThread::msleep(static_cast<unsigned long>(real));
}

void Clock::processEvents() const {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Clock::waitForEvents(qint64 maxMs) const {
    // A single-shot timer guarantees that the blocking wait below wakes up in time.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(std::min<qint64>(scaled(maxMs), INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

qint64 Clock::elapsedMs() const {
    return static_cast<qint64>(static_cast<double>(started_.elapsed()) / scale_);
}

qint64 Clock::tickCount() const {
    return elapsedMs() / kTickMs;
}

} // namespace flash
