#pragma once
// All time of the loader goes through one clock: plain pauses, pauses that process events,
// processing of pending events, 55 ms ticks and timers. Production runs it at real speed; tests
// may run it faster (a scale below 1 shortens every duration alike), or virtually.
//
// Virtual time stands still except while the loader waits: a wait first processes what is
// pending (received bytes, posted events, due timers); when nothing is, it jumps straight to its
// end or to the next timer of this clock, whichever comes first, and never sleeps. A plain pause
// moves the time on by its length at once. Virtual time suits a test whose far end lives in the
// same process (its answers are pending as soon as they are written); a far end in another
// process needs real time to answer.

#include <QElapsedTimer>
#include <QObject>
#include <QtGlobal>
#include <memory>
#include <vector>

class QTimer;

namespace flash {

class ClockTimer;

class Clock {
public:
    static constexpr int kTickMs = 55;

    Clock();
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // 1.0 is real time; 0.1 makes every pause, tick and interval ten times shorter. A scale that
    // is not a positive number is refused (false, the scale unchanged): time would stand still.
    bool setScale(double scale);
    double scale() const { return scale_; }

    // Switches to virtual time, starting at 0 (before the clock is used).
    void setVirtual();
    bool isVirtual() const { return virtual_; }

    // A duration of the loader in real milliseconds on this clock (at least 1 for a positive
    // duration).
    qint64 scaled(qint64 ms) const;
    // The loader milliseconds that `realMs` real ones take on this clock (a line's own time,
    // which no scale shortens), rounded up; a quotient a hair above a whole number is that
    // number.
    qint64 loaderMs(qint64 realMs) const;

    // Plain pause: the thread sleeps, no events are processed (virtual: the time moves on). With
    // a stop descriptor set, the pause ends early once that descriptor is readable.
    void sleep(qint64 ms) const;
    // A descriptor that becomes readable when the process is asked to stop (the console
    // runner's signal pipe; -1: none). The clock only watches it: whoever reads it (in the event
    // loop, after the pause) stops the run.
    void setStopDescriptor(int fd) { stopFd_ = fd; }
    // Processes the pending events once (and the timers of this clock that are due) and returns.
    void processEvents() const;
    // Blocks in the event loop until an event arrives or the time (in loader milliseconds) has
    // passed, whichever comes first; processes what arrived.
    void waitForEvents(qint64 maxMs) const;

    // Ticks of 55 ms (loader time) since the clock was made.
    qint64 tickCount() const;
    // Loader milliseconds since the clock was made.
    qint64 elapsedMs() const;

private:
    friend class ClockTimer;
    // Virtual time: fires the timers that are due, earliest first; true when one fired.
    bool fireDueTimers() const;
    // Virtual time: when the next active timer is due (-1: none).
    qint64 nextTimerDue() const;

    QElapsedTimer started_;
    double scale_ = 1.0;
    bool virtual_ = false;
    // The virtual time, in loader milliseconds.
    mutable qint64 now_ = 0;
    // The timers of this clock that run on virtual time.
    mutable std::vector<ClockTimer*> timers_;
    // Wakes the blocking wait of waitForEvents() in real time; made at the first wait.
    mutable std::unique_ptr<QTimer> wake_;
    int stopFd_ = -1;
};

// A timer on the loader's clock, in loader milliseconds: a precise QTimer on real time (scaled),
// a deadline of the clock on virtual time, fired by the clock's waits.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(const Clock& clock, QObject* parent = nullptr);
    ~ClockTimer() override;

    void setSingleShot(bool single) { singleShot_ = single; }
    bool isSingleShot() const { return singleShot_; }
    void setInterval(qint64 ms) { interval_ = ms; }
    qint64 interval() const { return interval_; }
    // Starts (or starts again) with the interval; start(ms) sets the interval first.
    void start();
    void start(qint64 ms);
    void stop();
    bool isActive() const;

signals:
    void timeout();

private:
    friend class Clock;
    const Clock& clock_;
    QTimer* real_ = nullptr; // real time only
    qint64 interval_ = 0;
    bool singleShot_ = false;
    bool active_ = false; // virtual time only
    qint64 due_ = 0;      // virtual time only
};

} // namespace flash
