#pragma once
// What the upload progress window shows. Showing it clears the stop request (core/StopRequest.h)
// that the upload, the command exchange and the script reader share.

#include <QString>
#include <algorithm>
#include <cstdint>

namespace flash {

class Clock;
class LoaderView;
struct StopRequest;
struct UploadPlan;

class ProgressModel {
public:
    ProgressModel(LoaderView& view, const Clock& clock, StopRequest& stop)
        : view_(view), clock_(clock), stop_(stop) {}

    // What the window shows, as numbers and texts: each view formats only what it shows, when
    // it shows it.
    QString blockName;   // the path of the file being uploaded
    QString loadAddress; // the load address text, unchanged
    qint64 fileSize = 0; // bytes
    quint32 checksum = 0;
    int maximum = 100;
    int position = 0;
    bool visible = false;

    // The bytes sent so far: one block of 2000 per step, at most the file's size.
    qint64 sentBytes() const {
        return std::min<qint64>(static_cast<qint64>(position) * kBlockBytes, fileSize);
    }
    static constexpr qint64 kBlockBytes = 2000;

    // Clears cancelRequested, fills the labels from the plan, sets the bar's maximum to the
    // block count (1 when it is 0 or less) and shows the window.
    void show(int blockCount, const UploadPlan& plan);
    // Advances the bar one step.
    void step();
    // Empties the bar and hides the window.
    void hide();

private:
    LoaderView& view_;
    const Clock& clock_;
    StopRequest& stop_;
};

} // namespace flash
