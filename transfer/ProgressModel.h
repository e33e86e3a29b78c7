#pragma once
// What the upload progress window shows. Showing it clears the stop request (core/StopRequest.h)
// that the upload, the command exchange and the script reader share.

#include <QString>
#include <cstdint>

namespace flash {

class Clock;
class LoaderView;
struct LoaderState;
struct StopRequest;

class ProgressModel {
public:
    ProgressModel(LoaderView& view, const Clock& clock, StopRequest& stop)
        : view_(view), clock_(clock), stop_(stop) {}

    // The window's contents; the four labels show their own names until the first upload.
    QString blockName = QStringLiteral("BlockNameLabel");
    QString fileSize = QStringLiteral("FileSizeLabel");
    QString checksum = QStringLiteral("ChecksumLabel");
    QString loadAddress = QStringLiteral("LoadAddressLabel");
    int maximum = 100;
    int position = 0;
    bool visible = false;

    // Clears cancel_requested, fills the labels from the upload being prepared, sets the bar's
    // maximum to the block count (1 when it is 0 or less) and shows the window.
    void ShowProgressForm(int32_t block_count, const LoaderState& state);
    // Advances the bar one step.
    void StepIt();
    // Empties the bar and hides the window.
    void HideProgressForm();

private:
    LoaderView& view_;
    const Clock& clock_;
    StopRequest& stop_;
};

} // namespace flash
