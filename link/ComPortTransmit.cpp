#include "link/ComPort.h"

#include "core/Clock.h"
#include "core/Numbers.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <climits>
#include <poll.h>

// The transmit side of the port: the tool's queue, its hand-over to the device through the write
// notifier, and the wait until every queued byte has left the port.

namespace flash {

void ComPort::flushOutput() {
    pending_.clear();
    stopWatching();
    // Only bytes that the device still holds are discarded there. A pseudo-terminal reports
    // none: what it holds has left the port already and belongs to the other end.
    if (driverQueued() > 0) {
        line_->discardOutput();
        driverEmpty_ = true;
    }
}

bool ComPort::driverKnownEmpty() const {
    return driverEmpty_ || !line_->holdsOutput();
}

int ComPort::driverQueued() const {
    if (!isOpen() || driverKnownEmpty())
        return 0;
    const int queued = std::max(line_->unsent(), 0);
    driverEmpty_ = queued == 0;
    return queued;
}

int ComPort::outputQueued() const {
    if (!isOpen())
        return 0;
    const qint64 used = pending_.size() + driverQueued();
    return static_cast<int>(std::min<qint64>(used, INT_MAX));
}

int ComPort::outputFree() const {
    return std::max(kOutBufferSize - outputQueued(), 0);
}

bool ComPort::writeBlock(const char* data, int count, Rest rest) {
    if (!isOpen() || count < 0)
        return false;
    if (count == 0)
        return true;
    qint64 done = 0;
    if (pending_.isEmpty()) {
        // Hand the device what it takes now; only the rest waits in the tool's queue.
        done = writeNow(data, count);
        if (done < 0)
            return false;
    }
    if (done < count) {
        pending_.append(data + done, count - done);
        if (rest == Rest::Watched)
            watchWritable();
    }
    bytesWritten_ += count;
    return true;
}

qint64 ComPort::writeNow(const char* data, qint64 count) {
    QString reason;
    const qint64 n = line_->write(data, count, &reason);
    if (n < 0) {
        // The device refuses bytes (hung up, unplugged): it is gone, and nothing more is sent.
        loseDevice(reason);
        return -1;
    }
    if (n > 0) {
        driverEmpty_ = false;
        emit transmitted(n);
    }
    return n;
}

void ComPort::stopWatching() {
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

void ComPort::watchWritable() {
    if (!isOpen())
        return;
    // A paused device has room but takes nothing: a watch would wake the event loop at once,
    // again and again.
    writeHeld_ = line_->paused();
    if (writeHeld_) {
        stopWatching();
        return;
    }
    if (!writeNotifier_) {
        writeNotifier_ = std::make_unique<QSocketNotifier>(descriptor(), QSocketNotifier::Write);
        connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &ComPort::onWritable);
    }
    writeNotifier_->setEnabled(true);
}

bool ComPort::writableSoon() const {
    constexpr int kDirectWaitMs = 5;
    pollfd pfd{descriptor(), POLLOUT, 0};
    return ::poll(&pfd, 1, kDirectWaitMs) > 0 && (pfd.revents & POLLOUT) != 0;
}

void ComPort::onWritable() {
    if (!isOpen()) {
        flushOutput();
        return;
    }
    const qint64 n = writeNow(pending_.constData(), pending_.size());
    if (n < 0) {
        pending_.clear();
    } else {
        pending_.remove(0, n);
    }
    if (pending_.isEmpty())
        stopWatching();
    else if (isOpen() && line_->paused())
        watchWritable(); // held until the resume
}

int ComPort::bitsPerCharacter() const {
    return flash::bitsPerCharacter(framing_.dataBits, framing_.parity != Parity::None,
                                   framing_.stopBits);
}

qint64 ComPort::lineTimeMs(qint64 bytes) const {
    const qint64 bitsPerChar = bitsPerCharacter();
    const qint64 baud = std::max<qint64>(framing_.baud, 1);
    return std::max<qint64>((bytes * bitsPerChar * 1000 + baud - 1) / baud, 1);
}

ComPort::DrainResult ComPort::waitDrained(qint64 limitMs, const Clock& clock) {
    // The loader milliseconds left of a stage that started at `start`.
    const auto left = [&](qint64 start) {
        return std::max<qint64>(limitMs - (clock.elapsedMs() - start), 1);
    };

    // The usual case on a fast device without a transmit queue of its own: the block is gone
    // and CTS is up at the first look; no clock is read and nothing is waited for.
    if (isOpen() && pending_.isEmpty() && driverKnownEmpty() && clearToSend())
        return DrainResult::Sent;

    qint64 start = clock.elapsedMs();
    qint64 askAt = -1; // when the driver's queue is to be asked again (loader time)
    bool direct = true;
    for (;;) {
        if (!isOpen())
            return DrainResult::Closed;
        const bool toolHolds = !pending_.isEmpty();
        if (toolHolds || askAt < 0 || clock.elapsedMs() >= askAt) {
            const int driver = toolHolds ? 0 : driverQueued();
            if (!toolHolds && driver == 0)
                break;
            // The line needs this long for what the driver still holds; nothing can be gained
            // by asking before.
            askAt = toolHolds ? -1 : clock.elapsedMs() + clock.loaderMs(lineTimeMs(driver));
        }
        if (clock.elapsedMs() - start >= limitMs)
            return DrainResult::NeverEmpties;
        // The device took part of the block and usually has room again within moments (a
        // pseudo-terminal whose reader lags a little): that is waited for on its descriptor
        // alone, for a short while, before a pass through the event loop.
        // A device that stays full for that while, or says it has room but takes nothing, is
        // left to the event loop for the rest of the wait.
        if (toolHolds && direct) {
            direct = false;
            if (writableSoon()) {
                const qsizetype before = pending_.size();
                onWritable();
                direct = pending_.size() < before;
                continue;
            }
        }
        // While the tool's queue holds bytes, the device's readiness wakes the wait.
        if (toolHolds)
            watchWritable();
        const qint64 wait = toolHolds ? left(start) : askAt - clock.elapsedMs();
        clock.waitForEvents(std::clamp<qint64>(wait, 1, left(start)));
    }

    start = clock.elapsedMs();
    qint64 lastTick = -1;
    for (;;) {
        if (!isOpen())
            return DrainResult::Closed;
        const qint64 tick = clock.tickCount();
        if (tick != lastTick) {
            lastTick = tick;
            if (clearToSend())
                return DrainResult::Sent;
        }
        if (clock.elapsedMs() - start >= limitMs)
            return DrainResult::NoCts;
        const qint64 nextTickMs = (tick + 1) * Clock::kTickMs - clock.elapsedMs();
        clock.waitForEvents(std::clamp<qint64>(nextTickMs, 1, left(start)));
    }
}

bool ComPort::writeText(QByteArrayView text) {
    return writeBlock(text.data(), static_cast<int>(text.size()));
}

bool ComPort::writeChar(char c) {
    return writeBlock(&c, 1);
}

} // namespace flash
