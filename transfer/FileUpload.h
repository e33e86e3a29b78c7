#pragma once
// The file's checksum, size and date text, and the block upload with its pauses and prompt
// recovery.

#include <QByteArray>
#include <QDateTime>

class QFile;

namespace flash {

class Clock;
class ComPort;
class CommandExchange;
class LoaderView;
class Messages;
class ProgressModel;
struct StopRequest;
struct UploadPlan;

// How an upload ended: the first thing that went wrong, each with the message it showed.
enum class UploadEnd {
    Complete,        // every byte went out and the unit came back to its loader prompt
    NotOpened,       // the file did not open: its message, nothing sent, no pause, no recovery
    PortClosed,      // the port was closed from the start: nothing sent, and no prompt came
    Stopped,         // the window closed between two blocks ("Upload cancelled/incomplete")
    FileChanged,     // the bytes read no longer matched the header ("changed during upload")
    TransmitFailure, // a block did not go out (its message, then "Upload cancelled/incomplete")
    NoPromptAfter,   // all went out, but the unit did not come back to its loader prompt
};

// What an upload waits for once its blocks have gone out: the pause (ms) and the loader prompt
// that must follow it.
struct AfterUpload {
    int pauseMs = 3600;
    char loaderPrompt = '>';
};

class FileUpload {
public:
    FileUpload(ComPort& port, CommandExchange& link, ProgressModel& progress,
               const StopRequest& stop, LoaderView& view, Messages& messages, const Clock& clock)
        : port_(port), link_(link), progress_(progress), stop_(stop), view_(view),
          messages_(messages), clock_(clock) {}

    // Sets the plan's checksum and file size from its file; false when it cannot be read.
    bool takeChecksum(UploadPlan& plan);
    // Replaces the plan's version with its file's date text; false when it cannot be opened.
    bool takeFileDate(UploadPlan& plan);
    // Opens the plan's file and uploads it as below; a file that does not open shows its
    // message and nothing is sent (NotOpened).
    UploadEnd upload(const UploadPlan& plan, const AfterUpload& after);
    // Sends the plan's file size in bytes of the open file in kBlockSize blocks, pauses and
    // recovers the prompt; tells how it ended. Bytes that do not match the plan's size and
    // checksum stop the upload before its last block. The line is held for typed keys
    // throughout.
    UploadEnd upload(const UploadPlan& plan, QFile& file, const AfterUpload& after);

    // False from the start of an upload to the end of its blocks.
    bool done() const { return done_; }

private:
    // The upload holds the line; the view hears its facts.
    void start(const UploadPlan& plan);
    UploadEnd send(const UploadPlan& plan, QFile& file, const AfterUpload& after);
    // The blocks, with the progress window: how sending them ended (Complete: all went out).
    UploadEnd sendBlocks(const UploadPlan& plan, QFile& file, qint64& sent);
    // The unit's return to its loader prompt after the blocks; true when it came.
    bool recoverPrompt(char loaderPrompt);

    ComPort& port_;
    CommandExchange& link_;
    ProgressModel& progress_;
    const StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    bool done_ = true;
};

} // namespace flash
