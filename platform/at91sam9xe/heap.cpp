// The heap: a first-fit allocator over the SRAM between the end of the image and the trap
// stack, so an exhausted heap answers null.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "heap/first_fit.h"
#include "kit/stdlib.h"

namespace zel {

// Placed by the linker script.
extern "C" {
extern unsigned char zel_heap_start[];
extern unsigned char zel_heap_limit[];
}

namespace {
constinit heap::FirstFit arena(zel_heap_start, zel_heap_limit);
}  // namespace

void* malloc(std::size_t size) { return arena.allocate(size); }

void* calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = malloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);  // the board's, c_memory.cpp
    return block;
}

void free(void* block) { arena.release(block); }

}  // namespace zel
