#pragma once
// The pseudo-terminal the unit talks on. The slave side is kept open by the simulator itself,
// so the tool may open and close the device any number of times without a hang-up.

#include <string>

namespace flash::sim {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens the master (non-blocking) and the slave (raw mode). Returns false with `error` set.
    bool open(std::string& error);
    // Points the symlink `path` at the slave device, replacing an existing symlink.
    bool createLink(const std::string& path, std::string& error);
    // Closes both sides and removes the link (if it still points at this device).
    void close();

    bool isOpen() const { return master_ >= 0; }
    // Bytes written to the master that the slave side has not read yet.
    int unreadBySlave() const;

    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

} // namespace flash::sim
