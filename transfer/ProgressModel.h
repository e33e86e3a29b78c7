#pragma once
// What the upload progress window shows.

#include "core/Limits.h"

#include <QString>
#include <algorithm>
#include <cstdint>

namespace flash {

class Clock;
class LoaderView;
struct UploadPlan;

class ProgressModel {
public:
    ProgressModel(LoaderView& view, const Clock& clock) : view_(view), clock_(clock) {}

    // What the window shows, as numbers and texts: each view formats only what it shows, when
    // it shows it.
    QString blockName;   // the path of the file being uploaded
    QString loadAddress; // the load address text, unchanged
    qint64 fileSize = 0; // bytes
    quint32 checksum = 0;
    int maximum = 100;
    int position = 0;
    bool visible = false;

    // The bytes sent so far: one block of kBlockSize bytes per step, at most the file's size.
    qint64 sentBytes() const {
        return std::min<qint64>(static_cast<qint64>(position) * kBlockSize, fileSize);
    }

    // Fills the labels from the plan, sets the bar's maximum to the
    // block count (1 when it is 0 or less) and shows the window.
    void show(int blockCount, const UploadPlan& plan);
    // Advances the bar one step.
    void step();
    // Empties the bar and hides the window.
    void hide();

private:
    LoaderView& view_;
    const Clock& clock_;
};

} // namespace flash
