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
struct StopRequest;
struct UploadPlan;

namespace test {
struct EngineProbe;
}

class FileUpload {
public:
    FileUpload(const LoaderConfig& config, ComPort& port, CommandExchange& link,
               ProgressModel& progress, StopRequest& stop, LoaderView& view, Messages& messages,
               const Clock& clock)
        : config_(config), port_(port), link_(link), progress_(progress), stop_(stop), view_(view),
          messages_(messages), clock_(clock) {}

    // Sets the plan's checksum and file size from its file; false when it cannot be read.
    bool takeChecksum(UploadPlan& plan);
    // Replaces the plan's version with its file's date text; false when it cannot be opened.
    bool takeFileDate(UploadPlan& plan);
    // Opens the plan's file and uploads it as below; a file that does not open shows its
    // message and nothing is sent.
    void upload(const UploadPlan& plan);
    // Sends the plan's file size in bytes of the open file in 2000-byte blocks, pauses and
    // recovers the prompt; the outcome is cancelRequested. Bytes that do not match the plan's
    // size and checksum stop the upload before its last block.
    void upload(const UploadPlan& plan, QFile& file);

    // False from the start of an upload to the end of its blocks.
    bool done() const { return done_; }

private:
    friend struct test::EngineProbe;

    // The upload holds the line; the view hears its facts.
    void start(const UploadPlan& plan);
    void send(const UploadPlan& plan, QFile& file);

    const LoaderConfig& config_;
    ComPort& port_;
    CommandExchange& link_;
    ProgressModel& progress_;
    StopRequest& stop_;
    LoaderView& view_;
    Messages& messages_;
    const Clock& clock_;
    bool done_ = true;
};

} // namespace flash
