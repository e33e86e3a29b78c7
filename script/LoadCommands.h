#pragma once
// The load commands that prepare an upload step by step and start it: _LP, _LC, _LF, _LA, _LV
// and _LD.

#include <QByteArray>
#include <QString>

namespace flash {

// What _LF makes of an upload file: only a regular file that opens for reading and is at most
// 2 GiB - 1 bytes long is taken.
enum class UploadFileVerdict { Usable, CannotOpen, TooLarge };
UploadFileVerdict uploadFileVerdict(const QString& path);

class Clock;
class CommandExchange;
class FileUpload;
class Messages;
class Trace;
struct LoaderState;

class LoadCommands {
public:
    LoadCommands(LoaderState& state, CommandExchange& link, FileUpload& upload, Messages& messages,
                 const Clock& clock, const Trace& trace)
        : st_(state), link_(link), upload_(upload), messages_(messages), clock_(clock),
          trace_(trace) {}

    void cmdLP(const QByteArray& line);
    void cmdLC(const QByteArray& line);
    void cmdLF(const QByteArray& line);
    void cmdLA(const QByteArray& line);
    void cmdLV(const QByteArray& line);
    // false when the unit showed no prompt before the upload (the script stops).
    bool cmdLD();

private:
    LoaderState& st_;
    CommandExchange& link_;
    FileUpload& upload_;
    Messages& messages_;
    const Clock& clock_;
    const Trace& trace_;
};

} // namespace flash
