/*
 * Writes time-stamped events to a file and flushes each one, so the log can be followed while the
 * program runs.
 */
#include "sim/LineLog.h"

#include <cerrno>
#include <cstring>

namespace flash::sim {

LineLog::~LineLog() {
    if (file_) {
        std::fclose(file_);
    }
}

bool LineLog::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void LineLog::write(const std::string& event) {
    if (!file_) {
        return;
    }
    // Counted from the creation of this object on the steady clock, so setting the system time
    // does not shift it.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    std::fprintf(file_, "%lld %s\n", static_cast<long long>(ms.count()), event.c_str());
    std::fflush(file_);
}

} // namespace flash::sim
