#pragma once
// What asks the upload and the script to stop: cancel_requested, set when a transmit failure, the
// command time-out or a failed prompt recovery asks to stop (the progress window clears it when
// an upload starts, the script button when a script starts); and the end of the program, once
// the main window has closed outside an upload.

#include <cstdint>

namespace flash {

struct StopRequest {
    // 0 or 1.
    int32_t cancel_requested = 0;
    // Set once the main window has closed: a running script stops before its next line.
    bool ending = false;
};

} // namespace flash
