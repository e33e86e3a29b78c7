#pragma once
// What the settings file says: the prompts the unit shows, the loader command and the upload
// command word, the pause after an upload, the configured port, AUTOMATIC mode and its script.
// The engine writes it from the settings; everything else reads it. What a script may change
// (the second prompt, the pause and the command word) starts from here and is the script
// interpreter's (script/ScriptInterpreter.h).

#include <QByteArray>

namespace flash {

struct LoaderConfig {
    char promptChar1 = '#';
    char promptChar2 = '>';
    QByteArray loaderCommand = QByteArrayLiteral("LOADR\r");
    QByteArray uploadWord = QByteArrayLiteral("LF");
    int postUploadPauseMs = 3600;
    // 0: none configured.
    int configuredPort = 0;
    bool automaticMode = false;
    // AUTOMATIC mode's script, as the settings file names it.
    QByteArray automaticScript;
};

} // namespace flash
