#pragma once
// The loader's fixed sizes and waits: how long a text may be where it enters, the block size of
// an upload, and the prompt waits in 55 ms ticks.

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>

namespace flash {

// A text as it is kept: as far as its first NUL byte, and at most `maxLength` bytes of it.
inline QByteArray keptText(QByteArrayView text, qsizetype maxLength) {
    const QByteArrayView cut = text.first(std::min(text.size(), maxLength));
    const qsizetype nul = cut.indexOf('\0');
    return (nul < 0 ? cut : cut.first(nul)).toByteArray();
}

// A command goes out as far as its first NUL byte, and at most kMaxCommandText bytes of it.
constexpr qsizetype kMaxCommandText = 403;
inline QByteArray commandText(QByteArrayView text) {
    return keptText(text, kMaxCommandText);
}

// A script keeps up to kScriptRows command lines of at most kMaxCommandLine characters; past
// the last row it starts again at the first.
constexpr int kScriptRows = 300;
constexpr int kMaxCommandLine = 209;
// The upload's file name, load address and version text.
constexpr qsizetype kMaxUploadPath = 299;
constexpr qsizetype kMaxLoadAddress = 49;
constexpr qsizetype kMaxVersion = 89;

// A script that cannot be read twice (a pipe, a FIFO, a process substitution) is read into
// memory first, up to this size.
constexpr qint64 kMaxStreamedScript = 64 * 1024 * 1024;

// An upload sends the file in blocks of this many bytes.
constexpr int kBlockSize = 2000;

// Prompt waits, in ticks.
constexpr int kDefaultPromptTimeoutTicks = 265;
constexpr int kShortPromptTicks = 65;
constexpr int kRecoveryPromptTicks = 170;

// A unit whose last character (blanks after it aside) is a prompt, and that has sent nothing
// more for this many milliseconds, waits at that prompt: a wait for it ends there.
constexpr qint64 kPromptQuietMs = 100;

} // namespace flash
