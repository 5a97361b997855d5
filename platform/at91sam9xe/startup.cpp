// The first C++ code after reset (called from zel_reset on the trap stack): the board comes
// up, the RAM image is set, the interrupts and the system timer start, the constructors run,
// and the threads start with interrupts on.
#include <cstddef>
#include <cstdint>

#include "board.h"

namespace zel {

// Placed by the linker script.
extern "C" {
extern std::uint32_t zel_data_load[];
extern std::uint32_t zel_data_start[];
extern std::uint32_t zel_data_end[];
extern std::uint32_t zel_bss_start[];
extern std::uint32_t zel_bss_end[];
extern void (*const zel_init_array_start[])();
extern void (*const zel_init_array_end[])();
}

namespace board {

namespace {

template <typename T>
std::size_t countBetween(T* first, T* last) {
    return (reinterpret_cast<std::uintptr_t>(last) - reinterpret_cast<std::uintptr_t>(first)) /
           sizeof(T);
}

void setUpRam() {
    const std::size_t dataWords = countBetween(zel_data_start, zel_data_end);
    for (std::size_t i = 0; i < dataWords; ++i) zel_data_start[i] = zel_data_load[i];
    const std::size_t bssWords = countBetween(zel_bss_start, zel_bss_end);
    for (std::size_t i = 0; i < bssWords; ++i) zel_bss_start[i] = 0;
}

void runConstructors() {
    const std::size_t count = countBetween(zel_init_array_start, zel_init_array_end);
    for (std::size_t i = 0; i < count; ++i) zel_init_array_start[i]();
}

}  // namespace

}  // namespace board

extern "C" [[noreturn]] void zel_start() {
    using namespace board;
    disableWatchdog();
    startMainClock();
    setUpRam();
    startInterrupts();
    startSystemTimer();
    runConstructors();
    startThreads();
}

}  // namespace zel
