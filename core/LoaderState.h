#pragma once
// The single body of state of the loader. Group A belongs to the main window, group B is
// program-wide; both live in one record owned by the engine, and every subsystem reaches that
// one instance. Character buffers hold NUL-terminated single-byte text; a size includes the
// terminator.

#include "core/Limits.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>

namespace flash {

constexpr int kScriptRowSize = kMaxCommandLine + 1;
constexpr int kUploadPathSize = kMaxUploadPath + 1;
constexpr int kLoadAddressSize = kMaxLoadAddress + 1;
constexpr int kVersionSize = kMaxVersion + 1;

struct UploadSpec {
    char path[kUploadPathSize] = {};
    char load_address[kLoadAddressSize] = {};
    char version[kVersionSize] = {};
};

struct LoaderState {
    // Group A: fields of the main window.
    int32_t last_com_port = 0;
    int32_t block_count = 0;
    char script_lines[kScriptRows][kScriptRowSize] = {};
    QString script_path;
    UploadSpec upload_spec;
    uint32_t file_checksum = 0;
    int32_t file_size = 0;

    // Group B: program-wide values.
    bool script_stop = false;
    bool upload_done = true;
    bool load_path_ok = false;
    bool load_address_ok = false;
    bool load_version_ok = false;
    int32_t script_row = 0;
    int32_t script_col = 0;
    // Set while an upload holds the line, from its header line to the end of its prompt
    // recovery: keys typed into the terminal pane are not sent then.
    bool typed_keys_blocked = false;
};

// Copies text into a fixed buffer, cut at the buffer's capacity and always terminated.
template <int N> void copyText(char (&dst)[N], QByteArrayView text) {
    const qsizetype n = std::min<qsizetype>(text.size(), N - 1);
    std::copy_n(text.data(), n, dst);
    dst[n] = '\0';
}

// The text held in a fixed buffer, up to its terminator and never past its end.
template <int N> QByteArray bufferText(const char (&src)[N]) {
    return QByteArray(src, qstrnlen(src, N));
}

} // namespace flash
