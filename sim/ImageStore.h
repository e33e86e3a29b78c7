#pragma once
// Stores uploaded images as files.

#include <string>
#include <string_view>

namespace flash::sim {

// Makes sure `dir` exists (creating one level if needed).
bool prepareImageDir(const std::string& dir, std::string& error);

// Writes `data` to DIR/image-NNN.bin. Returns the path, or an empty string with `error` set.
std::string storeImage(const std::string& dir, unsigned number, std::string_view data,
                       std::string& error);

} // namespace flash::sim
