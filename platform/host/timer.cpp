/*
 * Kit time from the monotonic clock, counted from startTimer(), so setting the wall clock does not
 * disturb it.
 */
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "host/board.h"
#include "kit/timer.h"

namespace zel {

namespace {

timespec started = {0, 0};

std::uint64_t elapsedMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto seconds = static_cast<std::uint64_t>(now.tv_sec - started.tv_sec);
    const auto nanos = static_cast<std::int64_t>(now.tv_nsec - started.tv_nsec);
    // The nanosecond part may be negative, hence signed: from 1.9 s to 3.1 s gives 2 * 1000 - 800
    // = 1200.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds * 1000u) + nanos / 1000000);
}

}  // namespace

void host::startTimer() { clock_gettime(CLOCK_MONOTONIC, &started); }

void ZelSleep(std::uint32_t milliseconds) {
    host::flushConsole();
    timespec remaining = {static_cast<decltype(timespec::tv_sec)>(milliseconds / 1000u),
                          static_cast<long>(milliseconds % 1000u) * 1000000L};
    // A signal ends nanosleep early with the rest in remaining, so the loop sleeps only what is
    // left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

std::uint32_t ZelGetSeconds() { return static_cast<std::uint32_t>(elapsedMilliseconds() / 1000u); }

std::uint32_t ZelGetMilliseconds() { return static_cast<std::uint32_t>(elapsedMilliseconds()); }

}  // namespace zel
