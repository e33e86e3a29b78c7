// Settings file parser: arbitrary bytes to a settings record.
//
// Checks what the parser promises about every field, and that the record does not depend on how
// the file is cut into reads, on CR bytes, on anything after a Ctrl-Z, or on a final line feed.

#include "FuzzCheck.h"

#include "core/Numbers.h"
#include "core/Settings.h"

#include <QBuffer>
#include <QIODevice>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

using flash::LoaderSettings;

namespace {

constexpr char kCtrlZ = 26;

// Hands out the data in pieces of a fixed size, as a slow device would.
class ChunkDevice : public QIODevice {
public:
    ChunkDevice(QByteArrayView data, qint64 chunk)
        : data_(data), chunk_(std::max<qint64>(chunk, 1)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char* dst, qint64 max) override {
        const qint64 n = std::min({max, chunk_, qint64(data_.size()) - at_});
        if (n <= 0)
            return -1;
        std::copy_n(data_.data() + at_, n, dst);
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArrayView data_;
    qint64 chunk_;
    qint64 at_ = 0;
};

bool hasLineBytes(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n') || text.contains(kCtrlZ);
}

// A text value: trimmed of leading blanks, within its limit, free of line and file ends.
void checkText(const QByteArray& text, qsizetype limit, const char* what) {
    FUZZ_CHECK(text.size() <= limit, "%s has %lld bytes", what, (long long)text.size());
    FUZZ_CHECK(!hasLineBytes(text), "%s holds a CR, LF or Ctrl-Z", what);
    FUZZ_CHECK(text.isEmpty() || text.front() != ' ', "%s starts with a blank", what);
}

void checkRecord(const LoaderSettings& s) {
    if (s.configuredPort)
        FUZZ_CHECK(*s.configuredPort >= 1, "port %d", *s.configuredPort);
    FUZZ_CHECK(s.invalidBaudLines == 0 || s.invalidBaudLines == 1, "invalid baud lines %d",
               s.invalidBaudLines);
    if (s.baud) {
        FUZZ_CHECK(flash::isLineRate(*s.baud), "baud %d", *s.baud);
        FUZZ_CHECK(s.invalidBaudLines == 0, "a valid and an invalid baud line");
    }
    if (s.dataBits)
        FUZZ_CHECK(*s.dataBits >= 5 && *s.dataBits <= 8, "data bits %d", *s.dataBits);
    if (s.parity)
        FUZZ_CHECK(*s.parity >= 0 && *s.parity <= 4, "parity %d", *s.parity);
    if (s.stopBits)
        FUZZ_CHECK(*s.stopBits == 1 || *s.stopBits == 2, "stop bits %d", *s.stopBits);
    if (s.automaticScript)
        checkText(*s.automaticScript, 199, "auto_script_path");
    if (s.scriptFolder)
        checkText(*s.scriptFolder, 298, "script_folder");
    for (const auto& prompt : {s.promptChar1, s.promptChar2}) {
        if (!prompt)
            continue;
        FUZZ_CHECK(*prompt != ' ' && *prompt != '\r' && *prompt != '\n' && *prompt != kCtrlZ,
                   "prompt character %d", int(*prompt));
    }
    if (s.loaderCommand) {
        const QByteArray& cmd = *s.loaderCommand;
        FUZZ_CHECK(cmd.size() >= 2 && cmd.size() <= 19, "loader_cmd of %lld bytes",
                   (long long)cmd.size());
        FUZZ_CHECK(cmd.endsWith('\r') && cmd.count('\r') == 1, "loader_cmd must end in one CR");
        checkText(cmd.chopped(1), 18, "loader_cmd");
    }
    if (s.uploadWord) {
        FUZZ_CHECK(!s.uploadWord->isEmpty(), "empty lf_mode");
        checkText(*s.uploadWord, 19, "lf_mode");
    }
}

// The C library's conversion, clamped to int: what settingsNumber promises.
int referenceNumber(QByteArrayView text) {
    const QByteArray copy = text.toByteArray(); // terminated; a NUL ends the number as any byte
    errno = 0;
    const long value = std::strtol(copy.constData(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// A UTF-8 or UTF-16 byte-order mark at the start.
bool startsWithMark(QByteArrayView bytes) {
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") ||
           bytes.startsWith("\xFE\xFF");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const LoaderSettings s = flash::parseLoaderSettings(bytes);
    checkRecord(s);

    // Read in pieces of any size: the same record.
    const qint64 chunk = size > 0 ? 1 + data[0] % 64 : 1;
    {
        ChunkDevice device(bytes, chunk);
        FUZZ_CHECK(flash::readLoaderSettings(device) == s, "reading in %lld-byte pieces differs",
                   (long long)chunk);
    }
    {
        QByteArray copy = bytes.toByteArray();
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        FUZZ_CHECK(flash::readLoaderSettings(buffer) == s, "reading from a buffer differs");
    }

    // CR bytes are dropped everywhere, except that a byte-order mark is one only at the very
    // start of the file: CR bytes that stand before or inside one keep it from being a mark.
    QByteArray withoutCr = bytes.toByteArray();
    withoutCr.replace('\r', QByteArray());
    if (startsWithMark(withoutCr) == startsWithMark(bytes))
        FUZZ_CHECK(flash::parseLoaderSettings(withoutCr) == s, "CR bytes change the record");

    // A Ctrl-Z ends the file.
    if (const qsizetype z = bytes.indexOf(kCtrlZ); z >= 0)
        FUZZ_CHECK(flash::parseLoaderSettings(bytes.first(z)) == s, "bytes after Ctrl-Z count");

    // A last line without its line feed is read like one with it.
    FUZZ_CHECK(flash::parseLoaderSettings(bytes.toByteArray() + '\n') == s,
               "a final line feed changes the record");

    // The number conversion against the C library's.
    const QByteArrayView number = bytes.first(std::min<qsizetype>(bytes.size(), 48));
    FUZZ_CHECK(flash::settingsNumber(number) == referenceNumber(number), "settingsNumber %d vs %d",
               flash::settingsNumber(number), referenceNumber(number));
    return 0;
}
