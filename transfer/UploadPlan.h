#pragma once
// What the load commands have prepared for an upload: the file, where it goes, its version text,
// and the size and checksum its header announces. The upload and the progress window take it as
// it stands.

#include "core/Limits.h"

#include <QByteArray>

namespace flash {

// How far the upload steps have come: a file is named and opens (_LF), a load address is taken
// and the file's size and checksum are computed (_LA), a version text is taken (_LV).
struct UploadSteps {
    bool file = false;
    bool address = false;
    bool version = false;

    bool operator==(const UploadSteps&) const = default;
};

struct UploadPlan {
    QByteArray path;        // the file's name: the script's bytes, at most kMaxUploadPath
    QByteArray loadAddress; // at most kMaxLoadAddress characters
    QByteArray version;     // at most kMaxVersion characters
    qint32 fileSize = 0;
    quint32 checksum = 0;
    UploadSteps steps;

    // The whole blocks of the file.
    qint32 blockCount() const { return fileSize / kBlockSize; }
};

} // namespace flash
