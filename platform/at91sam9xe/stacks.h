// The sizes of the two thread stacks: stated here only. The image carries them as the sizes
// of the zel_stack_main and zel_stack_idle objects, from which the emulator, the stack
// measurement and the image checks read them.
#pragma once

#include <cstddef>

namespace zel::board {

inline constexpr std::size_t kMainStackBytes = 1024;
inline constexpr std::size_t kIdleStackBytes = 512;

static_assert(kMainStackBytes % 8 == 0 && kIdleStackBytes % 8 == 0,
              "stacks are 8-byte aligned at both ends");

}  // namespace zel::board
