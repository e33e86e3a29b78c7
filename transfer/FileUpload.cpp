#include "transfer/FileUpload.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/LoaderConfig.h"
#include "core/Messages.h"
#include "core/StopRequest.h"
#include "core/View.h"
#include "link/ComPort.h"
#include "link/CommandExchange.h"
#include "transfer/FileFacts.h"
#include "transfer/ProgressModel.h"
#include "transfer/UploadPlan.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <unistd.h>

namespace flash {

namespace {

// The longest the upload goes between two passes through the event loop while blocks go out
// (loader milliseconds).
constexpr qint64 kEventsEveryMs = 10;

// Reads up to `size` bytes at the file's position. An unbuffered file is read straight from its
// descriptor, once per block, without the layers of QIODevice in between.
qint64 readFully(QFile& file, char* data, qint64 size) {
    const int fd = file.handle();
    if (fd < 0 || !(file.openMode() & QIODevice::Unbuffered))
        return file.read(data, size);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

// The upload file's name as a message shows it.
QString uploadPath(const UploadPlan& plan) {
    return displayName(plan.path);
}

} // namespace

bool FileUpload::takeChecksum(UploadPlan& plan) {
    const QString path = uploadPath(plan);
    const FileSum sum = fileSum(plan.path);
    if (!sum.opened) {
        messages_.show(
            QStringLiteral("Error opening file %1. Unable to get file checksum").arg(path));
        return false;
    }
    if (sum.size > std::numeric_limits<qint32>::max()) {
        // Its size would not fit the header's size field.
        messages_.show(
            QStringLiteral("Error! File %1 is too large to upload. Cannot upload file.").arg(path));
        return false;
    }
    plan.checksum = sum.checksum;
    plan.fileSize = static_cast<qint32>(sum.size);
    return true;
}

bool FileUpload::takeFileDate(UploadPlan& plan) {
    const std::unique_ptr<QFile> file = openRegularFile(plan.path);
    if (!file) {
        messages_.show(QStringLiteral("Error opening file %1").arg(uploadPath(plan)));
        return false;
    }
    plan.version = keptText(dateText(modificationTime(*file).toLocalTime()), kMaxVersion);
    return true;
}

void FileUpload::upload(const UploadPlan& plan) {
    const QString path = uploadPath(plan);
    start(plan);
    const std::unique_ptr<QFile> file = openRegularFile(plan.path);
    if (!file) {
        messages_.show(QStringLiteral("Error opening %1.\r").arg(path));
        done_ = true;
        view_.uploadEnded(0, false);
        return;
    }
    send(plan, *file);
}

void FileUpload::upload(const UploadPlan& plan, QFile& file) {
    start(plan);
    send(plan, file);
}

void FileUpload::start(const UploadPlan& plan) {
    done_ = false;
    UploadFacts facts;
    facts.path = plan.path;
    facts.file = displayName(facts.path);
    facts.size = plan.fileSize;
    facts.checksum = plan.checksum;
    facts.address = QString::fromLocal8Bit(plan.loadAddress);
    facts.version = QString::fromLocal8Bit(plan.version);
    view_.uploadStarted(facts);
}

void FileUpload::send(const UploadPlan& plan, QFile& file) {
    ComPort& port = port_;
    ProgressModel& progress = progress_;
    const QString path = uploadPath(plan);
    // Nothing the operator types may land between the blocks or in the recovery.
    const bool keysWereBlocked = link_.typedKeysBlocked();
    link_.setTypedKeysBlocked(true);

    qint64 sent = 0;
    if (port.isOpen()) {
        const qint32 blockCount = plan.blockCount();
        const qint32 partial = plan.fileSize - blockCount * kBlockSize;
        port.flushInput();
        port.flushOutput();
        progress.show(blockCount, plan);
        clock_.sleep(100);

        // The bytes read for sending are counted and summed: they must be the ones the header
        // announced. A file rewritten in place since its check shows here, before the block
        // that would complete the image goes out.
        char block[kBlockSize];
        qint64 count = 0;
        quint32 sum = 0;
        auto changed = [&] {
            stop_.cancelRequested = true;
            messages_.show(
                QStringLiteral(
                    "Error! File %1 changed during upload. Upload unsuccessful. Exiting script.")
                    .arg(path));
        };
        auto readBlock = [&](qint32 size) {
            if (readFully(file, block, size) != size) {
                changed();
                return false;
            }
            sum += byteSum(block, static_cast<std::size_t>(size));
            count += size;
            if (count == plan.fileSize && (sum & 0xFFFFu) != plan.checksum) {
                changed();
                return false;
            }
            return true;
        };

        // Events are processed after a block once kEventsEveryMs have passed since they last
        // were. A slow line takes longer than that for every block; a fast one does not pay a
        // pass through the event loop per block, and the window still answers within moments.
        // On virtual time no time passes while blocks go out: events come after every block.
        // The bar steps only for a block that left the port, so that the bytes it counts after
        // a failure are the bytes sent.
        const bool eachBlock = clock_.isVirtual();
        qint64 eventsAt = clock_.elapsedMs();
        bool sendPartial = blockCount <= 0;
        if (blockCount > 0) {
            for (qint32 k = 0; k < blockCount; ++k) {
                if (stop_.cancelRequested || !readBlock(kBlockSize))
                    break;
                if (link_.sendBlock(kBlockSize, block)) {
                    sent += kBlockSize;
                    progress.step();
                }
                const qint64 now = clock_.elapsedMs();
                if (eachBlock || now - eventsAt >= kEventsEveryMs) {
                    clock_.processEvents();
                    eventsAt = now;
                }
            }
            sendPartial = !stop_.cancelRequested && partial != 0;
        }
        // A port that closed after the full blocks is a transmit failure too: sendBlock says
        // so and asks to stop, so that an incomplete image never ends as a success.
        if (sendPartial && readBlock(partial)) {
            if (link_.sendBlock(partial, block)) {
                sent += partial;
                progress.step();
            }
        }
        progress.hide();
    }

    done_ = true;
    view_.uploadEnded(sent, port.isOpen() && sent == plan.fileSize && !stop_.cancelRequested);
    if (stop_.cancelRequested) {
        clock_.sleep(500);
        clock_.processEvents();
        messages_.show(
            QStringLiteral("Upload cancelled/incomplete!!! Upload for %1 section was incomplete.")
                .arg(path));
    } else {
        clock_.sleep(config_.postUploadPauseMs);
    }
    clock_.processEvents();

    // The unit must come back to its loader prompt; a port that is closed by now (the line went
    // away after the data) is as much a failure as a unit that stays silent.
    bool ok = false;
    if (port.isOpen()) {
        link_.setPromptChar(config_.promptChar2);
        ok = link_.waitForFinalPrompt({"\r", kShortPromptTicks});
        if (!ok && port.isOpen()) {
            clock_.sleep(500);
            ok = link_.waitForFinalPrompt({"\r", kShortPromptTicks});
        }
        if (!ok && port.isOpen())
            ok = link_.waitForFinalPrompt({"\r", kRecoveryPromptTicks});
    }
    if (!ok) {
        messages_.show(QStringLiteral("Error! Unable to receive prompt after upload. Upload "
                                      "unsuccessful. Exiting script."));
        stop_.cancelRequested = true;
    }
    clock_.processEvents();
    link_.setTypedKeysBlocked(keysWereBlocked);
}

} // namespace flash
