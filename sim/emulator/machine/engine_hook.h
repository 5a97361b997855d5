// Hooks handed to the CPU engine.
#pragma once

#include <cstring>

namespace sim::emu {

// The engine takes every hook as a void*: the pointer's bits are copied, as no cast may convert
// a function pointer to an object pointer.
template <typename Function>
void* callback(Function* function) {
    void* pointer;
    static_assert(sizeof pointer == sizeof function);
    std::memcpy(&pointer, &function, sizeof pointer);
    return pointer;
}

}  // namespace sim::emu
