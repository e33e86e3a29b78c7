#include "LocalUnit.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace flash::test {

namespace {

void discardWaiting(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

LocalUnit::~LocalUnit() {
    delete reader_;
    delete writer_;
    for (const int fd : {unitEnd_, line_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool LocalUnit::open() {
    // A write towards a unit that has hung up fails (EPIPE), as towards a device that went away,
    // instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    unitEnd_ = fds[0];
    line_ = fds[1];
    reader_ = new QSocketNotifier(unitEnd_, QSocketNotifier::Read);
    QObject::connect(reader_, &QSocketNotifier::activated, [this] { onReadable(); });
    writer_ = new QSocketNotifier(unitEnd_, QSocketNotifier::Write);
    writer_->setEnabled(false);
    QObject::connect(writer_, &QSocketNotifier::activated, [this] { flush(); });
    return true;
}

void LocalUnit::reset(const flash::sim::UnitConfig& config) {
    unit_ = std::make_unique<flash::sim::UnitCore>(config);
    discardWaiting(unitEnd_);
    discardWaiting(line_);
    if (writer_)
        writer_->setEnabled(false);
}

void LocalUnit::hangUp() {
    delete reader_;
    delete writer_;
    reader_ = writer_ = nullptr;
    if (unitEnd_ >= 0)
        ::close(unitEnd_);
    unitEnd_ = -1;
}

void LocalUnit::onReadable() {
    if (onReceive)
        onReceive();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(unitEnd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (!unit_)
            continue;
        std::string_view rest(buffer, static_cast<size_t>(n));
        while (!rest.empty()) {
            const size_t used = unit_->feed(rest);
            rest.remove_prefix(used);
            // The unit programs at once and answers with its loader prompt.
            if (unit_->state() == flash::sim::UnitCore::State::Programming)
                unit_->finishProgramming();
            else if (used == 0)
                break; // it takes no more input: the rest is lost, as on a deaf line
        }
    }
    if (!unit_)
        return;
    for (const auto& upload : unit_->takeUploads()) {
        if (onUpload)
            onUpload(upload);
    }
    flush();
}

void LocalUnit::flush() {
    if (!unit_ || unitEnd_ < 0)
        return;
    auto& out = unit_->output();
    while (!out.empty()) {
        const std::string_view chunk = out.peek(4096);
        const ssize_t n = ::write(unitEnd_, chunk.data(), chunk.size());
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                out.takeAll(); // nobody listens: drop it
            break;
        }
        out.consume(static_cast<size_t>(n));
    }
    if (writer_)
        writer_->setEnabled(!out.empty());
}

} // namespace flash::test
