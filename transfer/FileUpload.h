#pragma once
// The file's checksum, size and date text, and the block upload with its pauses and prompt
// recovery.

#include <QByteArray>
#include <QDateTime>

namespace flash {

class Engine;

class FileUpload {
public:
    explicit FileUpload(Engine& engine) : e_(engine) {}

    // Sets file_checksum and file_size from upload_spec.path; 1, or 0 when it cannot be read.
    int get_file_checksum();
    // Replaces upload_spec.version with the file's date text; 1, or 0 when it cannot be opened.
    int get_date();
    // Sends the file in 2000-byte blocks, pauses and recovers the prompt; the outcome is
    // cancel_requested.
    void UploadButtonClick();

private:
    Engine& e_;
};

} // namespace flash
