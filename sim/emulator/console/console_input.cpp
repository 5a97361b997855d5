#include "emulator/console/console_input.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace sim::emu {

StreamInput::StreamInput(int fd) : fd_(fd) {}

void StreamInput::poll() {
    if (atEnd_) {
        return;
    }
    if (next_ == pending_.size()) {
        pending_.clear();
        next_ = 0;
    }
    // poll() first: the descriptor stays blocking, as the shell that shares it expects.
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::uint8_t buffer[256];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            return;
        }
        if (got <= 0) {
            atEnd_ = true;
            return;
        }
        pending_.insert(pending_.end(), buffer, buffer + got);
    }
}

std::uint8_t StreamInput::takeByte() { return pending_[next_++]; }

}  // namespace sim::emu
