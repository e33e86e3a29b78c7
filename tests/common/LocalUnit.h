#pragma once
// The simulated unit's own state machine played inside this process, at one end of a socket
// pair; the loader's port has the other end as its device (tests/common/SocketDevice.h). What
// the loader writes is readable here at once and the unit's answers are at once readable there,
// so a loader on a virtual clock finds them pending and never waits for them.
//
// The unit answers whenever the process processes events: it programs an upload at once (no
// programming time) and plays none of the line faults of flash-unit-sim.

#include "sim/UnitCore.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace flash::test {

class LocalUnit {
public:
    LocalUnit() = default;
    ~LocalUnit();
    LocalUnit(const LocalUnit&) = delete;
    LocalUnit& operator=(const LocalUnit&) = delete;

    // Makes the socket pair; false when the system refuses.
    bool open();
    // The loader's end of the line.
    int lineFd() const { return line_; }

    // A fresh unit with the configuration, in its monitor mode, and an empty line both ways.
    void reset(const flash::sim::UnitConfig& config);
    // Closes the unit's end: the loader's side finds the line gone.
    void hangUp();

    // Runs whenever bytes from the loader have arrived, before the unit takes them.
    std::function<void()> onReceive;
    // Every upload the unit has taken whole (its header's size of bytes).
    std::function<void(const flash::sim::UploadResult&)> onUpload;

private:
    void onReadable();
    void flush();

    int unitEnd_ = -1;
    int line_ = -1;
    QSocketNotifier* reader_ = nullptr; // owned
    QSocketNotifier* writer_ = nullptr; // owned
    std::unique_ptr<flash::sim::UnitCore> unit_;
};

} // namespace flash::test
