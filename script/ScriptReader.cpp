#include "script/ScriptReader.h"

#include "app/Engine.h"

#include <QBuffer>
#include <QFile>
#include <cstring>

namespace flash {

namespace {

constexpr char kEndOfFile = 0x1A;
// A script that cannot be read twice (a pipe, a FIFO, a process substitution) is read into
// memory first, up to this size.
constexpr qint64 kMaxStreamedScript = 64 * 1024 * 1024;

// Finds the first command line that does not fit a row of the line table, with the reader's own
// rules; 0 when every command line fits, else its line number counted from 1; -1 when the file
// could not be read.
qint64 firstOverlongLine(QIODevice& file) {
    qint64 lineNumber = 1;
    bool atLineStart = true;
    bool inCommand = false;
    qint64 length = 0;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        for (qint64 i = 0; i < n; ++i) {
            const char ch = buffer[i];
            if (ch == '\r')
                continue;
            if (ch == kEndOfFile)
                return 0;
            if (ch == '\n') {
                atLineStart = true;
                inCommand = false;
                length = 0;
                ++lineNumber;
                continue;
            }
            if (atLineStart && ch == '_') {
                inCommand = true;
                atLineStart = false;
            } else if (atLineStart && ch == ';') {
                atLineStart = false;
            }
            if (inCommand && ++length > kMaxCommandLine)
                return lineNumber;
        }
    }
}

// Reads what a stream delivers until its end; false on a read error or when it grows past the
// limit.
bool readStream(QIODevice& stream, QByteArray& into) {
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (into.size() + n > kMaxStreamedScript)
            return false;
        into.append(buffer, n);
    }
}

} // namespace

void ScriptReader::clear_script() {
    e_.st.script_row = 0;
    e_.st.script_col = 0;
    for (auto& row : e_.st.script_lines)
        row[0] = '\0';
}

void ScriptReader::runPickedScript(const QString& path) {
    e_.view.setBusyCursor(true);
    clear_script();
    e_.st.script_path = path;
    e_.ProgressForm.cancel_requested = 0;
    read_ini();
    e_.view.focusTerminal();
    e_.view.setBusyCursor(false);
}

int ScriptReader::read_ini() {
    LoaderState& st = e_.st;
    completed_ = false;
    bool atLineStart = true;
    bool inCommandLine = false;
    e_.disable_btns();
    st.script_stop = false;
    e_.setStatus(QStringLiteral("Reading script file. Please wait...."));
    e_.clock.processEvents();

    auto giveUp = [&] {
        e_.setStatus(QStringLiteral(" "));
        e_.enable_btns();
        return 0;
    };

    auto readError = [&](const QString& reason) {
        e_.showMessage(QStringLiteral("Error! Cannot read script file %1: %2. Exiting script.")
                           .arg(st.script_path, reason));
        return giveUp();
    };

    QFile file(st.script_path);
    if (!file.open(QIODevice::ReadOnly)) {
        e_.showMessage(QStringLiteral("Error opening file %1 for read.").arg(st.script_path));
        return giveUp();
    }
    // The lines are checked before any runs, so the script is read twice: a stream that cannot
    // go back is held in memory and read from there, exactly as the same text from a file.
    QBuffer memory;
    QIODevice* source = &file;
    if (file.isSequential()) {
        QByteArray text;
        if (!readStream(file, text)) {
            return readError(file.error() != QFileDevice::NoError
                                 ? file.errorString()
                                 : QStringLiteral("longer than %1 bytes").arg(kMaxStreamedScript));
        }
        file.close();
        memory.setData(text);
        memory.open(QIODevice::ReadOnly);
        source = &memory;
    }
    const qint64 line = firstOverlongLine(*source);
    if (line < 0)
        return readError(file.errorString());
    if (line > 0) {
        e_.showMessage(QStringLiteral("Error! Line %1 of script file %2 is longer than %3 "
                                      "characters. Exiting script.")
                           .arg(line)
                           .arg(st.script_path)
                           .arg(kMaxCommandLine));
        return giveUp();
    }
    if (!source->seek(0))
        return readError(file.errorString());

    // Executes the collected command line; false when the script must stop here.
    auto runLine = [&]() { return e_.interpreter.run_script_line() != 0; };

    bool failed = false;
    char ch = 0;
    while (!e_.ProgressForm.cancel_requested && !e_.ending()) {
        if (!source->getChar(&ch)) {
            if (file.error() != QFileDevice::NoError) {
                source->close();
                return readError(file.errorString());
            }
            ch = kEndOfFile;
        }
        if (ch == kEndOfFile) {
            // A last command line without a line feed runs as if one had followed it.
            if (inCommandLine && !runLine())
                failed = true;
            break;
        }
        if (ch == '\r')
            continue;
        if (ch == '\n') {
            atLineStart = true;
            if (inCommandLine) {
                if (!runLine()) {
                    failed = true;
                    break;
                }
                if (st.script_stop)
                    break;
            }
            inCommandLine = false;
            continue;
        }
        if (atLineStart && ch == '_') {
            inCommandLine = true;
            atLineStart = false;
        } else if (atLineStart && ch == ';') {
            atLineStart = false;
        }
        if (inCommandLine && st.script_col >= 0 && st.script_col < kMaxCommandLine) {
            st.script_lines[st.script_row][st.script_col] = ch;
            ++st.script_col;
        }
    }
    source->close();
    if (failed)
        return giveUp();

    e_.setStatus(QStringLiteral(" "));
    if (e_.ProgressForm.cancel_requested || e_.ending()) {
        e_.setStatus(QStringLiteral("Script file reading terminated by user/error(s)."));
    } else {
        e_.setStatus(QStringLiteral("SUCCESS. Reading script file complete"));
        completed_ = true;
    }
    e_.enable_btns();
    return 1;
}

} // namespace flash
