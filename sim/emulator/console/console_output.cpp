/*
 * Console bytes go straight to the stdio sink or, without one, into a backlog that flush() writes
 * to the descriptor as far as it will go. Beside that, put() gathers the line under way and keeps
 * the text after the prefix of the first trap line. The watcher works on its own copy, so a byte
 * still waiting in the backlog has already been looked at.
 */
#include "emulator/console/console_output.h"

#include <string_view>

#include <unistd.h>

#include <cerrno>

namespace sim::emu {

namespace {

constexpr std::string_view kTrapPrefix = "*** trap: ";
constexpr std::size_t kLongestWatchedLine = 128;

}  // namespace

void ConsoleOutput::put(std::uint8_t byte) {
    if (sink_ != nullptr) {
        std::fputc(byte, sink_);
    } else {
        backlog_.push_back(static_cast<char>(byte));
    }
    ++sent_;
    if (!watching_) {
        return;
    }
    if (byte != '\n') {
        // Past the bound bytes are dropped, not wrapped, so the middle of a long line is never
        // taken for the start of one.
        if (line_.size() < kLongestWatchedLine) {
            line_.push_back(static_cast<char>(byte));
        }
        return;
    }
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    if (trap_.empty() && line_.starts_with(kTrapPrefix)) {
        trap_ = line_.substr(kTrapPrefix.size());
    }
    line_.clear();
}

bool ConsoleOutput::flush() {
    if (sink_ != nullptr) {
        return std::fflush(sink_) == 0 && std::ferror(sink_) == 0;
    }
    while (!backlog_.empty()) {
        const ssize_t put = ::write(lineFd_, backlog_.data(), backlog_.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;  // the line takes nothing more now
        }
        backlog_.erase(0, static_cast<std::size_t>(put));
    }
    // Trimmed only after the writing, so what the line could take now is not lost to the bound.
    if (backlog_.size() > kLineBacklog) {
        backlog_.erase(0, backlog_.size() - kLineBacklog);
    }
    return true;
}

}  // namespace sim::emu
