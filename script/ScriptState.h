#pragma once
// What a command line leaves for the script: how it ended, and the values a script may change.

#include "core/LoaderConfig.h"

#include <QByteArray>

namespace flash {

// How a command line ended, as the script reader takes it.
enum class LineEnd {
    GoOn,   // the script goes on with the next line
    Finish, // _FI ran: reading ends after this line, complete
    Stop,   // the unit did not answer in time or an upload failed (its message shown): reading
            // ends, "terminated by user/error(s)"
    Fail,   // the line failed (its message shown): reading ends at once, without a closing text
};

// What a script may change: the loader prompt (_PC), the pause after an upload (_LP) and the
// upload command word (_LC). Each starts from the settings and keeps what a script set, from
// script to script, until the settings are applied again.
struct ScriptValues {
    char loaderPrompt = '>';
    int postUploadPauseMs = 3600;
    QByteArray uploadWord = QByteArrayLiteral("LF");

    static ScriptValues from(const LoaderConfig& config) {
        return {config.promptChar2, config.postUploadPauseMs, config.uploadWord};
    }
};

} // namespace flash
