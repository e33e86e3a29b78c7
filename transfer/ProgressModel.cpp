/*
 * Turns an upload plan into display values and reports them to the view: show() first, step() per
 * block, then hide().
 */
#include "transfer/ProgressModel.h"

#include "core/Clock.h"
#include "core/LoaderView.h"
#include "transfer/FileFacts.h"
#include "transfer/UploadPlan.h"

namespace flash {

namespace {

ProgressFacts factsOf(const ProgressModel& model) {
    return {model.blockName, model.loadAddress, model.fileSize,
            model.checksum,  model.maximum,     model.position};
}

} // namespace

void ProgressModel::show(int blockCount, const UploadPlan& plan) {
    visible = true;
    blockName = displayName(plan.path);
    checksum = plan.checksum;
    loadAddress = QString::fromLocal8Bit(plan.loadAddress);
    fileSize = plan.fileSize;
    // A file shorter than one block has blockCount() 0; a QProgressBar ranging from 0 to 0 would
    // show a busy indicator.
    maximum = blockCount > 0 ? blockCount : 1;
    view_.progressShown(factsOf(*this));
    clock_.processEvents();
}

void ProgressModel::step() {
    ++position;
    view_.progressStepped(factsOf(*this));
}

void ProgressModel::hide() {
    // show() leaves position alone, so this reset is what starts the next upload's bar at zero.
    position = 0;
    visible = false;
    view_.progressHidden();
    clock_.processEvents();
}

} // namespace flash
