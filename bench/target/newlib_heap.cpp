// The heap of the comparison images: newlib-nano's allocator, which its stdio uses too, serves
// the kit's calls as well (one heap over the SRAM between the end of the image and the trap
// stack). _sbrk refuses to pass that limit, so an exhausted heap answers null. Linked as an
// object, so the board library's own allocator is not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <reent.h>
#include <stdlib.h>

#include "kit/stdlib.h"

namespace zel {

// Placed by the linker script.
extern "C" {
extern std::uint8_t zel_heap_start[];
extern std::uint8_t zel_heap_limit[];
}

namespace {
constinit std::uintptr_t heap_break = 0;  // 0 until the first request
// newlib's allocator uses its reentrancy record only to note errno: a record of our own keeps
// the C library's global one, with its stdio state, out of the image.
struct _reent heap_reent;
}  // namespace

// newlib's allocator asks for its memory here; (void*)-1 means none is left.
extern "C" void* _sbrk(std::ptrdiff_t increment) {
    const auto start = reinterpret_cast<std::uintptr_t>(zel_heap_start);
    const auto limit = reinterpret_cast<std::uintptr_t>(zel_heap_limit);
    if (heap_break == 0) heap_break = start;
    const std::uintptr_t previous = heap_break;
    if (increment >= 0) {
        if (static_cast<std::uintptr_t>(increment) > limit - previous) {
            return reinterpret_cast<void*>(~std::uintptr_t{0});
        }
        heap_break = previous + static_cast<std::uintptr_t>(increment);
    } else {
        const auto decrement = static_cast<std::uintptr_t>(-(increment + 1)) + 1;
        if (decrement > previous - start) return reinterpret_cast<void*>(~std::uintptr_t{0});
        heap_break = previous - decrement;
    }
    return reinterpret_cast<void*>(previous);
}

void* malloc(std::size_t size) { return _malloc_r(&heap_reent, size); }

void* calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = malloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

void free(void* block) { _free_r(&heap_reent, block); }

}  // namespace zel
