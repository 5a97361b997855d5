#include "emulator/console/console_input.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <poll.h>
#include <unistd.h>

namespace sim::emu {

StreamInput::StreamInput(int fd) : fd_(fd) {}

void StreamInput::poll() {
    if (atEnd_) {
        return;
    }
    // The bytes already taken make room.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
    // poll() first: the descriptor stays blocking, as the shell that shares it expects.
    pollfd ready{fd_, POLLIN, 0};
    while (pending_.size() < kBacklog && ::poll(&ready, 1, 0) > 0 &&
           (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::uint8_t buffer[256];
        const std::size_t room = std::min(sizeof buffer, kBacklog - pending_.size());
        const ssize_t got = ::read(fd_, buffer, room);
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
