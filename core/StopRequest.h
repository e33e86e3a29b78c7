#pragma once
// What asks a running script and an upload to stop: the end of the program, once the main window
// has closed. Only the engine sets it (Engine::setEnding); the script reader and the upload ask
// it. How a wait, a block or an upload ended is their result, never kept here.

namespace flash {

struct StopRequest {
    // Set once the main window has closed: a running script stops before its next line, an
    // upload before its next block.
    bool ending = false;
};

} // namespace flash
