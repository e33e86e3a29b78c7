/*
 * Prepares a directory and stores each image there under a numbered name, reporting failures
 * through `error`. An image is written in full to a neighbouring file and then renamed into place.
 */
#include "sim/ImageStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flash::sim {

bool prepareImageDir(const std::string& dir, std::string& error) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return true;
        }
        error = dir + " is not a directory";
        return false;
    }
    if (::mkdir(dir.c_str(), 0777) != 0) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string storeImage(const std::string& dir, unsigned number, std::string_view data,
                       std::string& error) {
    // The number is padded to three digits, not cut: 7 gives image-007.bin, 1000 gives
    // image-1000.bin.
    char name[32];
    std::snprintf(name, sizeof name, "image-%03u.bin", number);
    const std::string path = dir + "/" + name;
    // Written under a temporary name first, so the file never appears half written.
    const std::string temp = path + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return {};
    }
    std::size_t done = 0;
    // One write may take only part of the data, so the loop goes on from `done`. Empty data skips
    // it and stores an empty file.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = "cannot write " + temp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    // close can still report a failed write, so it is checked before the rename replaces an
    // earlier image of the same number.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot store " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return {};
    }
    return path;
}

} // namespace flash::sim
