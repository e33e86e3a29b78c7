#pragma once
// What asks the upload and the script to stop: cancelRequested, set when a transmit failure, the
// command time-out or a failed prompt recovery asks to stop (the progress window clears it when
// an upload starts, the script button when a script starts); and the end of the program, once
// the main window has closed outside an upload.

namespace flash {

struct StopRequest {
    bool cancelRequested = false;
    // Set once the main window has closed: a running script stops before its next line.
    bool ending = false;
};

} // namespace flash
