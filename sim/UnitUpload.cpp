/*
 * Takes apart the header line that announces an upload, sums its data bytes and builds the report
 * line of the finished upload. A caller can test the first word with isHeaderLine() and hand the
 * text behind it to parseUploadHeader(), which cuts fields off the front one by one and checks
 * them only afterwards. The functions share no state, and malformed text gives an empty optional.
 */
#include "sim/UnitUpload.h"

#include <cctype>
#include <limits>

namespace flash::sim {

namespace {

// Splits off the text up to the next blank. Returns false when there is no blank.
bool takeField(std::string_view& rest, std::string_view& field) {
    // Two blanks in a row give an empty field. When no blank is left, both arguments stay
    // untouched, which parseUploadHeader() relies on to take the remainder as the checksum.
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
        return false;
    }
    field = rest.substr(0, blank);
    rest.remove_prefix(blank + 1);
    return true;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so the value cannot wrap. The maximum is 18446744073709551615:
        // after 1844674407370955161 a digit 5 still passes, a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool isHex(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isHeaderLine(std::string_view line, std::string_view word) {
    return line.size() > word.size() && line.substr(0, word.size()) == word &&
           line[word.size()] == ' ';
}

std::optional<UploadHeader> parseUploadHeader(std::string_view fields) {
    std::string_view address;
    std::string_view size;
    std::string_view checksum;
    std::string_view rest = fields;
    if (!takeField(rest, address) || !takeField(rest, size)) {
        return std::nullopt;
    }
    // The version may be missing altogether ("LF 0x0 0 0") or empty ("LF 0x0 0 0 ").
    if (!takeField(rest, checksum)) {
        checksum = rest;
        rest = {};
    }
    const std::optional<std::uint64_t> sizeValue = parseDecimal(size);
    if (address.empty() || !sizeValue || !isHex(checksum)) {
        return std::nullopt;
    }

    UploadHeader header;
    header.address = address;
    header.sizeText = size;
    header.size = *sizeValue;
    header.checksumText = checksum;
    header.version = rest;
    std::string_view digits = checksum;
    // Leading zeros don't count towards the four digits: "0001A2B" becomes 1A2B and fits, "12345"
    // leaves the checksum empty. One digit always stays, so "0000" is read as 0.
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    if (digits.size() <= 4) {
        header.checksum = static_cast<std::uint16_t>(std::stoul(std::string(digits), nullptr, 16));
    }
    return header;
}

std::uint16_t byteSum16(std::string_view data, std::uint16_t start) {
    std::uint32_t sum = start;
    for (char c : data) {
        // Without the cast a byte 0xFF would subtract 1 where char is signed, instead of adding
        // 255.
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint16_t>(sum);
}

std::string formatUploadLine(const UploadResult& result, std::string_view filePath) {
    std::string line = "upload " + std::to_string(result.number);
    line += " address=" + result.header.address;
    line += " size=" + result.header.sizeText;
    line += " checksum=" + result.header.checksumText;
    line += result.ok ? " ok" : " bad";
    line += " version=" + result.header.version;
    line += " file=";
    line += filePath;
    return line;
}

} // namespace flash::sim
