// The system timer, sleeping, and the halted thread's loop body.
#pragma once

#include <cstdint>

namespace zel {

void ZelSleep(std::uint32_t milliseconds);
std::uint32_t ZelGetSeconds();       // whole seconds since the system timer started
std::uint32_t ZelGetMilliseconds();  // milliseconds since then, wrapping

// One pass of a loop that never ends: a well-defined side effect that keeps the loop legal.
// The board keeps the processor; the host board waits for console events instead of spinning.
void ZelIdle();

}  // namespace zel
