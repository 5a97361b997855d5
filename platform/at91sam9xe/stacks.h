// The sizes of the two thread stacks and of the interrupt stack: stated here only. The image
// carries them as the sizes of the zel_stack_main, zel_stack_idle and zel_stack_irq objects,
// from which the emulator, the stack measurement and the image checks read them.
#pragma once

#include <cstddef>

namespace zel::board {

inline constexpr std::size_t kMainStackBytes = 1024;
inline constexpr std::size_t kIdleStackBytes = 512;
// Interrupt handlers run in IRQ mode on a stack of their own, one at a time (none nests), so
// no thread's stack carries an interrupt frame.
inline constexpr std::size_t kIrqStackBytes = 256;

static_assert(kMainStackBytes % 8 == 0 && kIdleStackBytes % 8 == 0 && kIrqStackBytes % 8 == 0,
              "stacks are 8-byte aligned at both ends");

}  // namespace zel::board
