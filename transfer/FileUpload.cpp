#include "transfer/FileUpload.h"

#include "app/Engine.h"
#include "transfer/FileFacts.h"

#include <QFileInfo>
#include <limits>
#include <memory>

namespace flash {

namespace {

QString uploadPath(const LoaderState& st) {
    return pathFromBytes(bufferText(st.upload_spec.path));
}

} // namespace

int FileUpload::get_file_checksum() {
    LoaderState& st = e_.st;
    const QString path = uploadPath(st);
    const FileSum sum = fileSum(path);
    if (!sum.opened) {
        e_.showMessage(
            QStringLiteral("Error opening file %1. Unable to get file checksum").arg(path));
        return 0;
    }
    if (sum.size > std::numeric_limits<qint32>::max()) {
        // Its size would not fit the header's size field.
        e_.showMessage(
            QStringLiteral("Error! File %1 is too large to upload. Cannot upload file.").arg(path));
        return 0;
    }
    st.file_checksum = sum.checksum;
    st.file_size = static_cast<qint32>(sum.size);
    return 1;
}

int FileUpload::get_date() {
    LoaderState& st = e_.st;
    const QString path = uploadPath(st);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        e_.showMessage(QStringLiteral("Error opening file %1").arg(path));
        return 0;
    }
    copyText(st.upload_spec.version, dateText(QFileInfo(file).lastModified().toLocalTime()));
    return 1;
}

void FileUpload::UploadButtonClick() {
    LoaderState& st = e_.st;
    const QString path = uploadPath(st);
    st.upload_done = false;
    const std::unique_ptr<QFile> file = openRegularFile(path);
    if (!file) {
        e_.showMessage(QStringLiteral("Error opening %1.\r").arg(path));
        st.upload_done = true;
        return;
    }
    UploadButtonClick(*file);
}

void FileUpload::UploadButtonClick(QFile& file) {
    LoaderState& st = e_.st;
    ComPort& port = e_.ApdComPort1;
    ProgressModel& progress = e_.ProgressForm;
    const QString path = uploadPath(st);
    // Nothing the operator types may land between the blocks or in the recovery.
    const bool keysWereBlocked = st.typed_keys_blocked;
    st.typed_keys_blocked = true;

    st.upload_done = false;
    if (port.Open()) {
        st.block_count = st.file_size / kBlockSize;
        const qint32 partial = st.file_size - st.block_count * kBlockSize;
        port.FlushInBuffer();
        port.FlushOutBuffer();
        e_.view.setConfigMenuVisible(false);
        progress.ShowProgressForm(st.block_count, st);
        e_.clock.sleep(100);

        // The bytes read for sending are counted and summed: they must be the ones the header
        // announced. A file rewritten in place since its check shows here, before the block
        // that would complete the image goes out.
        char block[kBlockSize];
        qint64 count = 0;
        quint32 sum = 0;
        auto changed = [&] {
            progress.cancel_requested = 1;
            e_.showMessage(
                QStringLiteral(
                    "Error! File %1 changed during upload. Upload unsuccessful. Exiting script.")
                    .arg(path));
        };
        auto readBlock = [&](qint32 size) {
            if (file.read(block, size) != size) {
                changed();
                return false;
            }
            sum += byteSum(block, static_cast<std::size_t>(size));
            count += size;
            if (count == st.file_size && (sum & 0xFFFFu) != st.file_checksum) {
                changed();
                return false;
            }
            return true;
        };

        bool sendPartial = st.block_count <= 0;
        if (st.block_count > 0) {
            for (qint32 k = 0; k < st.block_count; ++k) {
                if (progress.cancel_requested || !readBlock(kBlockSize))
                    break;
                e_.link.SendByte(kBlockSize, block);
                progress.StepIt();
                e_.clock.processEvents();
            }
            sendPartial = !progress.cancel_requested && partial != 0;
        }
        // A port that closed after the full blocks is a transmit failure too: SendByte says
        // so and asks to stop, so that an incomplete image never ends as a success.
        if (sendPartial && readBlock(partial)) {
            e_.link.SendByte(partial, block);
            progress.StepIt();
        }
        progress.HideProgressForm();
        e_.view.setConfigMenuVisible(true);
    }

    st.upload_done = true;
    if (progress.cancel_requested) {
        e_.clock.sleep(500);
        e_.clock.processEvents();
        e_.showMessage(
            QStringLiteral("Upload cancelled/incomplete!!! Upload for %1 section was incomplete.")
                .arg(path));
    } else {
        e_.clock.sleep(st.post_upload_delay_ms);
    }
    e_.clock.processEvents();

    // The unit must come back to its loader prompt; a port that is closed by now (the line went
    // away after the data) is as much a failure as a unit that stays silent.
    bool ok = false;
    if (port.Open()) {
        st.wait_prompt_char = st.prompt_char2;
        st.prompt_timeout_ticks = kShortPromptTicks;
        ok = e_.link.SendCOMCmd_GetFinalPrompt("\r") == 1;
        if (!ok && port.Open()) {
            e_.clock.sleep(500);
            ok = e_.link.SendCOMCmd_GetFinalPrompt("\r") == 1;
        }
        if (!ok && port.Open()) {
            st.prompt_timeout_ticks = kRecoveryPromptTicks;
            ok = e_.link.SendCOMCmd_GetFinalPrompt("\r") == 1;
        }
        st.prompt_timeout_ticks = kDefaultPromptTimeoutTicks;
    }
    if (!ok) {
        e_.showMessage(QStringLiteral("Error! Unable to receive prompt after upload. Upload "
                                      "unsuccessful. Exiting script."),
                       false);
        progress.cancel_requested = 1;
    }
    e_.clock.processEvents();
    st.typed_keys_blocked = keysWereBlocked;
}

} // namespace flash
