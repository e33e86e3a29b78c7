#include "core/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <poll.h>

namespace flash {

namespace {

// Counts the events the application delivers, whatever the event dispatcher: a virtual wait
// that delivered one has found something pending and lets its caller look again before the time
// moves on.
class EventCounter : public QObject {
public:
    quint64 count = 0;
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

EventCounter& eventCounter() {
    static EventCounter* counter = [] {
        auto* c = new EventCounter;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            c->setParent(app);
            app->installEventFilter(c);
        }
        return c;
    }();
    return *counter;
}

// Processes what is pending without blocking; true when anything was delivered.
bool processPending() {
    EventCounter& counter = eventCounter();
    const quint64 before = counter.count;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return counter.count != before;
}

} // namespace

Clock::Clock() {
    started_.start();
}

Clock::~Clock() {
    for (ClockTimer* t : timers_)
        t->active_ = false;
}

bool Clock::setScale(double scale) {
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    scale_ = scale;
    return true;
}

void Clock::setVirtual() {
    virtual_ = true;
    now_ = 0;
}

qint64 Clock::scaled(qint64 ms) const {
    if (ms <= 0)
        return 0;
    const auto real = static_cast<qint64>(std::llround(static_cast<double>(ms) * scale_));
    return std::max<qint64>(real, 1);
}

qint64 Clock::loaderMs(qint64 realMs) const {
    if (realMs <= 0)
        return 0;
    return static_cast<qint64>(std::ceil(static_cast<double>(realMs) / scale_ - 1e-6));
}

void Clock::sleep(qint64 ms) const {
    if (virtual_) {
        now_ += std::clamp<qint64>(ms, 0, std::numeric_limits<qint64>::max() - now_);
        return;
    }
    const qint64 real = scaled(ms);
    if (real <= 0)
        return;
    if (stopFd_ < 0) {
        QThread::msleep(static_cast<unsigned long>(real));
        return;
    }
    // A stop ends the pause at once; a signal that interrupts the wait without one does not.
    QDeadlineTimer deadline(real, Qt::PreciseTimer);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        pollfd pfd{stopFd_, POLLIN, 0};
        const int n = ::poll(&pfd, 1, static_cast<int>(std::min<qint64>(left, INT_MAX)));
        if (n > 0)
            return;
        if (n < 0 && errno != EINTR) {
            QThread::msleep(static_cast<unsigned long>(left));
            return;
        }
    }
}

void Clock::processEvents() const {
    if (virtual_) {
        fireDueTimers();
        processPending();
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Clock::waitForEvents(qint64 maxMs) const {
    if (virtual_) {
        if (fireDueTimers() || processPending())
            return;
        // Nothing is pending: nothing can happen before the end of the wait or the next timer.
        const qint64 end =
            now_ + std::clamp<qint64>(maxMs, 1, std::numeric_limits<qint64>::max() - now_);
        const qint64 due = nextTimerDue();
        now_ = due >= 0 && due < end ? std::max(due, now_) : end;
        fireDueTimers();
        return;
    }
    // The timer guarantees that the blocking wait below wakes up in time.
    if (!wake_) {
        wake_ = std::make_unique<QTimer>();
        wake_->setSingleShot(true);
        wake_->setTimerType(Qt::PreciseTimer);
    }
    wake_->start(static_cast<int>(std::clamp<qint64>(scaled(maxMs), 0, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    wake_->stop();
}

qint64 Clock::elapsedMs() const {
    if (virtual_)
        return now_;
    return static_cast<qint64>(static_cast<double>(started_.elapsed()) / scale_);
}

qint64 Clock::tickCount() const {
    return elapsedMs() / kTickMs;
}

qint64 Clock::nextTimerDue() const {
    qint64 due = -1;
    for (const ClockTimer* t : timers_) {
        if (t->active_ && (due < 0 || t->due_ < due))
            due = t->due_;
    }
    return due;
}

bool Clock::fireDueTimers() const {
    // Each timer fires at most once a call, so that one restarted with no interval cannot hold
    // the wait here.
    std::vector<const ClockTimer*> fired;
    for (;;) {
        ClockTimer* next = nullptr;
        for (ClockTimer* t : timers_) {
            if (t->active_ && t->due_ <= now_ && (!next || t->due_ < next->due_) &&
                std::find(fired.begin(), fired.end(), t) == fired.end())
                next = t;
        }
        if (!next)
            return !fired.empty();
        fired.push_back(next);
        if (next->singleShot_)
            next->stop();
        else
            next->due_ = now_ + std::max<qint64>(next->interval_, 1);
        emit next->timeout(); // may stop, start or delete any timer
    }
}

ClockTimer::ClockTimer(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

ClockTimer::~ClockTimer() {
    stop();
}

void ClockTimer::start(qint64 ms) {
    interval_ = ms;
    start();
}

void ClockTimer::start() {
    if (!clock_.virtual_) {
        if (!real_) {
            real_ = new QTimer(this);
            real_->setTimerType(Qt::PreciseTimer);
            connect(real_, &QTimer::timeout, this, &ClockTimer::timeout);
        }
        real_->setSingleShot(singleShot_);
        real_->start(static_cast<int>(std::clamp<qint64>(clock_.scaled(interval_), 0, INT_MAX)));
        return;
    }
    due_ = clock_.now_ + std::max<qint64>(interval_, 0);
    if (!active_) {
        active_ = true;
        clock_.timers_.push_back(this);
    }
}

void ClockTimer::stop() {
    if (real_)
        real_->stop();
    if (!active_)
        return;
    active_ = false;
    auto& timers = clock_.timers_;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

bool ClockTimer::isActive() const {
    return active_ || (real_ && real_->isActive());
}

} // namespace flash
