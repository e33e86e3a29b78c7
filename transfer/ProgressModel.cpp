#include "transfer/ProgressModel.h"

#include "core/Clock.h"
#include "core/LoaderState.h"
#include "core/StopRequest.h"
#include "core/View.h"
#include "transfer/FileFacts.h"

namespace flash {

void ProgressModel::show(int32_t block_count, const LoaderState& state) {
    stop_.cancelRequested = false;
    visible = true;
    blockName = displayName(bufferText(state.upload_spec.path));
    checksum = state.file_checksum;
    loadAddress = QString::fromLocal8Bit(bufferText(state.upload_spec.load_address));
    fileSize = state.file_size;
    maximum = block_count > 0 ? block_count : 1;
    view_.progressShown(*this);
    clock_.processEvents();
}

void ProgressModel::step() {
    ++position;
    view_.progressStepped(*this);
}

void ProgressModel::hide() {
    position = 0;
    visible = false;
    view_.progressHidden();
    clock_.processEvents();
}

} // namespace flash
