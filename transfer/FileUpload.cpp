#include "transfer/FileUpload.h"

#include "core/Clock.h"
#include "core/Limits.h"
#include "core/LoaderView.h"
#include "core/Messages.h"
#include "core/StopRequest.h"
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

// Reads the blocks of an upload from its open file, counting and summing them: they must be the
// bytes the header announced. A file rewritten in place since its check shows here, before the
// block that would complete the image goes out.
class BlockSource {
public:
    BlockSource(QFile& file, const UploadPlan& plan) : file_(file), plan_(plan) {}

    // Reads the next `size` bytes into data(); false when the file ended early, or when the
    // bytes read so far make up the announced size with another checksum.
    bool read(qint32 size) {
        if (readFully(file_, block_, size) != size)
            return false;
        sum_ += byteSum(block_, static_cast<std::size_t>(size));
        count_ += size;
        return count_ != plan_.fileSize || (sum_ & 0xFFFFu) == plan_.checksum;
    }
    const char* data() const { return block_; }

private:
    QFile& file_;
    const UploadPlan& plan_;
    char block_[kBlockSize];
    qint64 count_ = 0;
    quint32 sum_ = 0;
};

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

UploadEnd FileUpload::upload(const UploadPlan& plan, const AfterUpload& after) {
    const QString path = uploadPath(plan);
    start(plan);
    const std::unique_ptr<QFile> file = openRegularFile(plan.path);
    if (!file) {
        messages_.show(QStringLiteral("Error opening %1.\r").arg(path));
        done_ = true;
        view_.uploadEnded(0, false);
        return UploadEnd::NotOpened;
    }
    return send(plan, *file, after);
}

UploadEnd FileUpload::upload(const UploadPlan& plan, QFile& file, const AfterUpload& after) {
    start(plan);
    return send(plan, file, after);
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

UploadEnd FileUpload::send(const UploadPlan& plan, QFile& file, const AfterUpload& after) {
    // Nothing the operator types may land between the blocks or in the recovery.
    const CommandExchange::TypedKeysHold hold(link_);
    qint64 sent = 0;
    UploadEnd end = port_.isOpen() ? sendBlocks(plan, file, sent) : UploadEnd::PortClosed;

    done_ = true;
    view_.uploadEnded(sent, port_.isOpen() && sent == plan.fileSize && end == UploadEnd::Complete);
    // A port closed from the start sent nothing to cancel: the pause runs as after a complete
    // upload, and the recovery tells the failure.
    if (end != UploadEnd::Complete && end != UploadEnd::PortClosed) {
        clock_.sleep(500);
        clock_.processEvents();
        messages_.show(
            QStringLiteral("Upload cancelled/incomplete!!! Upload for %1 section was incomplete.")
                .arg(uploadPath(plan)));
    } else {
        clock_.sleep(after.pauseMs);
    }
    clock_.processEvents();

    if (!recoverPrompt(after.loaderPrompt)) {
        messages_.show(QStringLiteral("Error! Unable to receive prompt after upload. Upload "
                                      "unsuccessful. Exiting script."));
        if (end == UploadEnd::Complete)
            end = UploadEnd::NoPromptAfter;
    }
    clock_.processEvents();
    return end;
}

UploadEnd FileUpload::sendBlocks(const UploadPlan& plan, QFile& file, qint64& sent) {
    ComPort& port = port_;
    ProgressModel& progress = progress_;
    const qint32 blockCount = plan.blockCount();
    const qint32 partial = plan.fileSize - blockCount * kBlockSize;
    port.flushInput();
    port.flushOutput();
    progress.show(blockCount, plan);
    clock_.sleep(100);

    BlockSource source(file, plan);
    UploadEnd end = UploadEnd::Complete;
    auto readBlock = [&](qint32 size) {
        if (source.read(size))
            return true;
        end = UploadEnd::FileChanged;
        messages_.show(
            QStringLiteral(
                "Error! File %1 changed during upload. Upload unsuccessful. Exiting script.")
                .arg(uploadPath(plan)));
        return false;
    };
    // The bar steps only for a block that left the port, so that the bytes it counts after a
    // failure are the bytes sent.
    auto sendBlock = [&](qint32 size) {
        if (link_.sendBlock(size, source.data()) != CommandExchange::BlockEnd::Sent) {
            end = UploadEnd::TransmitFailure;
            return;
        }
        sent += size;
        progress.step();
    };
    // A stop asked between two blocks ends the upload there.
    auto goOn = [&] {
        if (end == UploadEnd::Complete && stop_.ending)
            end = UploadEnd::Stopped;
        return end == UploadEnd::Complete;
    };

    // Events are processed after a block once kEventsEveryMs have passed since they last were. A
    // slow line takes longer than that for every block; a fast one does not pay a pass through
    // the event loop per block, and the window still answers within moments. On virtual time no
    // time passes while blocks go out: events come after every block.
    const bool eachBlock = clock_.isVirtual();
    qint64 eventsAt = clock_.elapsedMs();
    bool sendPartial = blockCount <= 0;
    if (blockCount > 0) {
        for (qint32 k = 0; k < blockCount; ++k) {
            if (!goOn() || !readBlock(kBlockSize))
                break;
            sendBlock(kBlockSize);
            const qint64 now = clock_.elapsedMs();
            if (eachBlock || now - eventsAt >= kEventsEveryMs) {
                clock_.processEvents();
                eventsAt = now;
            }
        }
        sendPartial = partial != 0 && goOn();
    }
    // A port that closed after the full blocks is a transmit failure too: sendBlock says so, so
    // that an incomplete image never ends as a success.
    if (sendPartial && readBlock(partial))
        sendBlock(partial);
    progress.hide();
    return end;
}

bool FileUpload::recoverPrompt(char loaderPrompt) {
    // The unit must come back to its loader prompt; a port that is closed by now (the line went
    // away after the data) is as much a failure as a unit that stays silent.
    const ComPort& port = port_;
    if (!port.isOpen())
        return false;
    using End = CommandExchange::PromptEnd;
    if (link_.waitForFinalPrompt({loaderPrompt, "\r", kShortPromptTicks}) == End::Found)
        return true;
    if (!port.isOpen())
        return false;
    clock_.sleep(500);
    if (link_.waitForFinalPrompt({loaderPrompt, "\r", kShortPromptTicks}) == End::Found)
        return true;
    return port.isOpen() &&
           link_.waitForFinalPrompt({loaderPrompt, "\r", kRecoveryPromptTicks}) == End::Found;
}

} // namespace flash
