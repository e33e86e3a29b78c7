#pragma once
// The record of the line's changes: one line per change, its time in milliseconds since the
// log was opened first, written through at once ("1234 DTR 0").

#include <chrono>
#include <cstdio>
#include <string>

namespace flash::sim {

class LineLog {
public:
    LineLog() = default;
    ~LineLog();
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    // Creates (or empties) the file `path`. False with `error` set.
    bool open(const std::string& path, std::string& error);
    // Adds "<ms> <event>"; nothing when no file is open.
    void write(const std::string& event);

private:
    std::FILE* file_ = nullptr;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace flash::sim
