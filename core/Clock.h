#pragma once
// All time of the loader goes through one clock: plain pauses, pauses that process events,
// processing of pending events, 55 ms ticks and timer intervals. Production runs it at real
// speed; tests may run it faster (a scale below 1 shortens every duration alike).

#include <QElapsedTimer>
#include <QtGlobal>

namespace flash {

class Clock {
public:
    static constexpr int kTickMs = 55;

    Clock();

    // 1.0 is real time; 0.1 makes every pause, tick and interval ten times shorter. A scale that
    // is not a positive number is refused (false, the scale unchanged): time would stand still.
    bool setScale(double scale);
    double scale() const { return scale_; }

    // A duration of the loader in real milliseconds on this clock (at least 1 for a positive
    // duration).
    qint64 scaled(qint64 ms) const;

    // Plain pause: the thread sleeps, no events are processed.
    void sleep(qint64 ms) const;
    // Processes the pending events once and returns.
    void processEvents() const;
    // Blocks in the event loop until an event arrives or the time (in loader milliseconds) has
    // passed, whichever comes first; processes what arrived.
    void waitForEvents(qint64 maxMs) const;

    // Ticks of 55 ms (loader time) since the clock was made.
    qint64 tickCount() const;
    // Loader milliseconds since the clock was made.
    qint64 elapsedMs() const;

private:
    QElapsedTimer started_;
    double scale_ = 1.0;
};

} // namespace flash
