#pragma once
// A child's records as they come on its pipe.

#include <QByteArray>
#include <QList>

namespace flash::units {

// The read end of a child's record pipe, cut into whole lines.
class RecordPipe {
public:
    explicit RecordPipe(int fd) : fd_(fd) {}
    ~RecordPipe();
    RecordPipe(const RecordPipe&) = delete;
    RecordPipe& operator=(const RecordPipe&) = delete;

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Reads what is there and returns the lines that became whole. The pipe closes when the
    // child has closed its end, or with `toTheEnd` (the child has ended: what is there is all).
    QList<QByteArray> read(bool toTheEnd);

private:
    int fd_;
    QByteArray partial_;
};

} // namespace flash::units
