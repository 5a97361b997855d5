/*
 * Writes console bytes to the stdio sink and gathers the line under way to catch the first trap
 * line.
 */
#include "emulator/console_output.h"

#include <string_view>

namespace sim::emu {

namespace {

constexpr std::string_view kTrapPrefix = "*** trap: ";
constexpr std::size_t kLongestWatchedLine = 128;

}  // namespace

void ConsoleOutput::put(std::uint8_t byte) {
    std::fputc(byte, sink_);
    ++sent_;
    if (byte != '\n') {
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

// The stream's error flag stays set, so a write that failed earlier in put() also gives false
// here.
bool ConsoleOutput::flush() { return std::fflush(sink_) == 0 && std::ferror(sink_) == 0; }

}  // namespace sim::emu
