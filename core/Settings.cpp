#include "core/Settings.h"

#include "core/Numbers.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace flash {

namespace {

constexpr int kLastPosition = 29;
// A setting line holds at most this many characters; the rest of a longer line is dropped.
constexpr qsizetype kLineLimit = 299;
// The copies taken for conversion (positions 2, 3, 4, 5, 8 and 24; 18 for position 19).
constexpr qsizetype kCopyLimit = 19;
constexpr qsizetype kLoaderCmdLimit = 18;
constexpr qsizetype kScriptPathLimit = 199;

constexpr char kCtrlZ = 26;

// Leading spaces (character 32 only) removed; the rest, trailing spaces included, unchanged.
QByteArrayView trimmedText(QByteArrayView value) {
    qsizetype i = 0;
    while (i < value.size() && value[i] == ' ')
        ++i;
    return value.sliced(i);
}

// Every text setting copies its value; a QByteArray holds it in the record.
QByteArray copyOf(QByteArrayView text) {
    return text.toByteArray();
}

} // namespace

int settingsNumber(QByteArrayView text) {
    return static_cast<int>(std::clamp<qint64>(decimalNumber(text), INT_MIN, INT_MAX));
}

namespace {

// Positions 1 to 5: the port and its line.
void applyLine(LoaderSettings& s, int position, QByteArrayView value) {
    if (position == 1) {
        // The number that begins at the first digit 1-9; "0" and "none" give no port.
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] >= '1' && value[i] <= '9') {
                s.configuredPort = settingsNumber(value.sliced(i));
                break;
            }
        }
        return;
    }
    const int number = settingsNumber(value.first(std::min(value.size(), kCopyLimit)));
    switch (position) {
    case 2:
        if (isLineRate(number))
            s.baud = number;
        else
            ++s.invalidBaudLines;
        break;
    case 3:
        if (number >= 5 && number <= 8)
            s.dataBits = number;
        break;
    case 4:
        if (number >= 0 && number <= 4)
            s.parity = number;
        break;
    case 5:
        if (number == 1 || number == 2)
            s.stopBits = number;
        break;
    default:
        break;
    }
}

// Positions 6 to 8: the AUTOMATIC script, the script dialog's folder, the mode.
void applyAutomatic(LoaderSettings& s, int position, QByteArrayView value) {
    if (position == 6) {
        const QByteArrayView text = trimmedText(value);
        s.automaticScript = copyOf(text.first(std::min(text.size(), kScriptPathLimit)));
    } else if (position == 7) {
        s.scriptFolder = copyOf(trimmedText(value));
    } else if (position == 8) {
        // Letters upper-cased, spaces dropped wherever they stand, the rest kept.
        QByteArray mode;
        for (const char c : value.first(std::min(value.size(), kCopyLimit))) {
            if (c == ' ')
                continue;
            mode.append(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        }
        if (mode == "AUTOMATIC")
            s.automaticMode = true;
    }
}

// Positions 20 to 23 as numbers (terminal shown, background, text colour, branding).
void applyTerminal(LoaderSettings& s, int position, QByteArrayView value) {
    const int number = settingsNumber(trimmedText(value));
    std::optional<int>* const fields[] = {&s.terminalVisible, &s.backColour, &s.textColour,
                                          &s.branding};
    *fields[position - 20] = number;
}

// Positions 14, 15, 19 and 24: what the loader says to the unit. Positions 9 to 13, 16 to 18
// and 25 to 29 hold nothing the loader uses.
void applyUnit(LoaderSettings& s, int position, QByteArrayView value) {
    const QByteArrayView text = trimmedText(value);
    switch (position) {
    case 14:
    case 15:
        (position == 14 ? s.promptChar1 : s.promptChar2) = text.isEmpty() ? '\0' : text.front();
        break;
    case 19:
        if (!text.isEmpty())
            s.loaderCommand = copyOf(text.first(std::min(text.size(), kLoaderCmdLimit))) + '\r';
        break;
    case 24:
        if (!text.isEmpty())
            s.uploadWord = copyOf(text.first(std::min(text.size(), kCopyLimit)));
        break;
    default:
        break;
    }
}

// Reads the settings file byte by byte as it arrives, so that a file can be fed in chunks and
// the reading stops as soon as position 29 has been handled or a Ctrl-Z ends the file.
class LoaderSettingsReader {
public:
    // Takes the next bytes of the file; false once the reader wants no more.
    bool feed(QByteArrayView bytes) {
        for (const char c : bytes) {
            if (done_)
                return false;
            if (!started_) {
                start_.append(c);
                startIfKnown();
            } else {
                take(c);
            }
        }
        return !done_;
    }

    // End of the file: a last line without LF is still read.
    void finish() {
        if (!started_)
            replayStart();
        if (!done_)
            endLine();
        done_ = true;
    }

    const LoaderSettings& settings() const { return settings_; }

private:
    // The first bytes decide how the file is written: a UTF-8 byte-order mark is dropped, a
    // UTF-16 one ends the reading, anything else is read as it stands.
    void startIfKnown() {
        static constexpr QByteArrayView kUtf8Mark("\xEF\xBB\xBF");
        const QByteArrayView seen(start_);
        if (seen == kUtf8Mark) {
            started_ = true;
            return;
        }
        if (seen == "\xFF\xFE" || seen == "\xFE\xFF") {
            started_ = true;
            settings_ = LoaderSettings{};
            settings_.utf16 = true;
            done_ = true;
            return;
        }
        const bool maybeMark = kUtf8Mark.startsWith(seen) || seen == "\xFF" || seen == "\xFE";
        if (!maybeMark)
            replayStart();
    }

    void replayStart() {
        started_ = true;
        for (const char c : std::as_const(start_)) {
            if (done_)
                break;
            take(c);
        }
    }

    void take(char c) {
        if (c == kCtrlZ) {
            if (!done_)
                endLine();
            done_ = true;
            return;
        }
        if (c == '\r')
            return;
        if (c == '\n')
            endLine();
        else if (line_.size() < kLineLimit)
            line_.append(c);
    }

    void endLine() {
        if (!line_.isEmpty() && line_.front() != ';' && line_.front() != '[') {
            const qsizetype eq = line_.indexOf('=');
            if (eq >= 0)
                apply(QByteArrayView(line_).sliced(eq + 1));
            if (++position_ > kLastPosition)
                done_ = true;
        }
        line_.clear();
    }

    void apply(QByteArrayView value) {
        if (position_ <= 5)
            applyLine(settings_, position_, value);
        else if (position_ <= 8)
            applyAutomatic(settings_, position_, value);
        else if (position_ >= 20 && position_ <= 23)
            applyTerminal(settings_, position_, value);
        else
            applyUnit(settings_, position_, value);
    }

    LoaderSettings settings_;
    QByteArray start_;
    bool started_ = false;
    QByteArray line_;
    int position_ = 1;
    bool done_ = false;
};

} // namespace

LoaderSettings parseLoaderSettings(QByteArrayView bytes) {
    LoaderSettingsReader reader;
    reader.feed(bytes);
    reader.finish();
    return reader.settings();
}

LoaderSettings readLoaderSettings(QIODevice& device) {
    LoaderSettingsReader reader;
    char chunk[4096];
    for (;;) {
        const qint64 got = device.read(chunk, sizeof chunk);
        if (got <= 0 || !reader.feed(QByteArrayView(chunk, got)))
            break;
    }
    reader.finish();
    return reader.settings();
}

QString utf16SettingsMessage() {
    return QStringLiteral("Error! %1 is UTF-16 text and cannot be read. Save it as plain text "
                          "(ASCII or UTF-8); the default settings are used.")
        .arg(QLatin1String(kSettingsFileName));
}

QStringList settingsErrorMessages(const LoaderSettings& settings) {
    QStringList messages;
    if (settings.utf16)
        messages << utf16SettingsMessage();
    for (int i = 0; i < settings.invalidBaudLines; ++i)
        messages << QStringLiteral("Error! Baud Rate set in INI file is invalid!");
    return messages;
}

LoaderSettings readLoaderSettingsFile(const QString& path) {
    // Only a regular file: a FIFO would wait for a writer, a device or a directory would be
    // read forever or not at all. The open does not wait, and the open file is checked again.
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return readLoaderSettings(file);
}

int onlyPortNumber(std::optional<int> com, const LoaderSettings& settings) {
    if (com)
        return *com;
    return settings.configuredPort && *settings.configuredPort > 0 ? *settings.configuredPort : 1;
}

} // namespace flash
