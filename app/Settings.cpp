#include "app/Settings.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <climits>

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

constexpr std::array<int, 8> kValidBauds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// White space as the C library's decimal conversion skips it.
bool isCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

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
    qsizetype i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and stop growing past the int range, so that a long run of digits
    // clamps instead of overflowing.
    constexpr qint64 kCeiling = qint64(INT_MAX) + 1;
    qint64 magnitude = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kCeiling)
            magnitude = kCeiling;
    }
    if (negative)
        return static_cast<int>(-magnitude); // -2^31 at most: still an int
    return static_cast<int>(std::min<qint64>(magnitude, INT_MAX));
}

namespace {

// Reads the settings file byte by byte as it arrives, so that a file can be fed in chunks and
// the reading stops as soon as position 29 has been handled or a Ctrl-Z ends the file.
class LoaderSettingsReader {
public:
    // Takes the next bytes of the file; false once the reader wants no more.
    bool feed(QByteArrayView bytes) {
        for (const char c : bytes) {
            if (done_)
                return false;
            if (c == kCtrlZ) {
                finish();
                return false;
            }
            if (c == '\r')
                continue;
            if (c == '\n')
                endLine();
            else if (line_.size() < kLineLimit)
                line_.append(c);
        }
        return !done_;
    }

    // End of the file: a last line without LF is still read.
    void finish() {
        if (!done_)
            endLine();
        done_ = true;
    }

    const LoaderSettings& settings() const { return settings_; }

private:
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
        LoaderSettings& s = settings_;
        switch (position_) {
        case 1: {
            // The number that begins at the first digit 1-9; "0" and "none" give no port.
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] >= '1' && value[i] <= '9') {
                    s.ini_com_port = settingsNumber(value.sliced(i));
                    break;
                }
            }
            break;
        }
        case 2: {
            const int baud = settingsNumber(value.first(std::min(value.size(), kCopyLimit)));
            if (std::find(kValidBauds.begin(), kValidBauds.end(), baud) != kValidBauds.end())
                s.baud = baud;
            else
                ++s.invalid_baud_lines;
            break;
        }
        case 3: {
            const int bits = settingsNumber(value.first(std::min(value.size(), kCopyLimit)));
            if (bits >= 5 && bits <= 8)
                s.data_bits = bits;
            break;
        }
        case 4: {
            const int parity = settingsNumber(value.first(std::min(value.size(), kCopyLimit)));
            if (parity >= 0 && parity <= 4)
                s.parity = parity;
            break;
        }
        case 5: {
            const int stop = settingsNumber(value.first(std::min(value.size(), kCopyLimit)));
            if (stop == 1 || stop == 2)
                s.stop_bits = stop;
            break;
        }
        case 6: {
            const QByteArrayView text = trimmedText(value);
            s.auto_script_path = copyOf(text.first(std::min(text.size(), kScriptPathLimit)));
            break;
        }
        case 7:
            s.script_folder = copyOf(trimmedText(value));
            break;
        case 8: {
            // Letters upper-cased, spaces dropped wherever they stand, the rest kept.
            QByteArray mode;
            for (const char c : value.first(std::min(value.size(), kCopyLimit))) {
                if (c == ' ')
                    continue;
                mode.append(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
            }
            if (mode == "AUTOMATIC")
                s.automatic_mode = true;
            break;
        }
        case 14:
        case 15: {
            const QByteArrayView text = trimmedText(value);
            const char prompt = text.isEmpty() ? '\0' : text.front();
            (position_ == 14 ? s.prompt_char1 : s.prompt_char2) = prompt;
            break;
        }
        case 19: {
            const QByteArrayView text = trimmedText(value);
            if (!text.isEmpty())
                s.loader_cmd = copyOf(text.first(std::min(text.size(), kLoaderCmdLimit))) + '\r';
            break;
        }
        case 20:
            s.terminal_visible = settingsNumber(trimmedText(value));
            break;
        case 21:
            s.back_colour = settingsNumber(trimmedText(value));
            break;
        case 22:
            s.text_colour = settingsNumber(trimmedText(value));
            break;
        case 23:
            s.branding = settingsNumber(trimmedText(value));
            break;
        case 24: {
            const QByteArrayView text = trimmedText(value);
            if (!text.isEmpty())
                s.lf_mode = copyOf(text.first(std::min(text.size(), kCopyLimit)));
            break;
        }
        default:
            // Positions 9 to 13, 16 to 18 and 25 to 29 hold nothing the loader uses.
            break;
        }
    }

    LoaderSettings settings_;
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

LoaderSettings readLoaderSettingsFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readLoaderSettings(file);
}

} // namespace flash
