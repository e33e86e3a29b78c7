#pragma once
// Upload header parsing, checksum and the report line of a finished upload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flash::sim {

// Fields of a header line "WORD ADDRESS SIZE CHECKSUM VERSION". Texts are kept as received.
struct UploadHeader {
    std::string address;
    std::string sizeText;
    std::uint64_t size = 0;
    std::string checksumText;
    // Empty when the received hex value does not fit into 16 bits (it can never match then).
    std::optional<std::uint16_t> checksum;
    std::string version;
};

struct UploadResult {
    unsigned number = 0;
    UploadHeader header;
    std::string data;
    std::uint16_t sum = 0;
    bool ok = false;
    // How many of the events not yet taken (UnitCore::takeEvents) came before this upload ended.
    std::size_t eventsBefore = 0;
};

// True when `line` starts with `word` followed by a blank.
bool isHeaderLine(std::string_view line, std::string_view word);

// Parses the part of a header line after "WORD ". Returns nothing when the header is malformed:
// a field is missing or empty, the size is not a decimal number, or the checksum is not hex.
std::optional<UploadHeader> parseUploadHeader(std::string_view fields);

// Sum of all bytes modulo 65536, continued from `start`.
std::uint16_t byteSum16(std::string_view data, std::uint16_t start = 0);

// "upload N address=A size=S checksum=C ok|bad version=V file=PATH" (no line end).
std::string formatUploadLine(const UploadResult& result, std::string_view filePath);

} // namespace flash::sim
