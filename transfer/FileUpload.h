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
struct LoaderConfig;
struct LoaderState;
struct StopRequest;

class FileUpload {
public:
    FileUpload(LoaderState& state, const LoaderConfig& config, ComPort& port, CommandExchange& link,
               ProgressModel& progress, StopRequest& stop, LoaderView& view, Messages& messages,
               const Clock& clock)
        : st_(state), config_(config), port_(port), link_(link), progress_(progress), stop_(stop),
          view_(view), messages_(messages), clock_(clock) {}

    // Sets file_checksum and file_size from upload_spec.path; false when it cannot be read.
    bool takeChecksum();
    // Replaces upload_spec.version with the file's date text; false when it cannot be opened.
    bool takeFileDate();
    // Opens upload_spec.path and uploads it as below; a file that does not open shows its
    // message and nothing is sent.
    void upload();
    // Sends file_size bytes of the open file in 2000-byte blocks, pauses and recovers the
    // prompt; the outcome is cancelRequested. Bytes that do not match file_size and
    // file_checksum stop the upload before its last block.
    void upload(QFile& file);

private:
    // The upload holds the line; the view hears its facts.
    void start();
    void send(QFile& file);

    LoaderState& st_;
    const LoaderConfig& config_;
    ComPort& port_;
    CommandExchange& link_;
    ProgressModel& progress_;
    StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
};

} // namespace flash
