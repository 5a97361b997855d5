// A first-fit allocator over one arena: the free blocks in a list in address order, each freed
// block merged with its free neighbours. A block is a header of one unit that holds its size,
// then its payload; sizes are whole units, the unit being the strictest alignment, so every
// payload is aligned for any object. An allocation takes the tail of the first free block that
// is large enough, or the whole block when the rest would be smaller than a unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::heap {

class FirstFit {
public:
    // The arena is [start, limit); start aligned to kUnit. Nothing is written before the first
    // request, so the object can be constant-initialised.
    constexpr FirstFit(unsigned char* start, unsigned char* limit) : start_(start), limit_(limit) {}

    // Null when no free block holds size bytes.
    void* allocate(std::size_t size) {
        if (!ready_) prepare();
        if (size > capacity_) return nullptr;
        const std::size_t need = roundUp(size) + kUnit;
        for (Free** link = &first_; *link != nullptr; link = &(*link)->next) {
            Free* block = *link;
            if (block->size < need) continue;
            if (block->size - need >= kUnit) {
                block->size -= need;
                block = at(address(block) + block->size);
                block->size = need;
            } else {
                *link = block->next;
            }
            return reinterpret_cast<unsigned char*>(block) + kUnit;
        }
        return nullptr;
    }

    // Takes back a payload that allocate handed out; null is ignored.
    void release(void* payload) {
        if (payload == nullptr) return;
        Free* block = at(address(payload) - kUnit);
        Free* before = nullptr;
        Free* after = first_;
        while (after != nullptr && address(after) < address(block)) {
            before = after;
            after = after->next;
        }
        block->next = after;
        if (after != nullptr && address(block) + block->size == address(after)) {
            block->size += after->size;
            block->next = after->next;
        }
        if (before == nullptr) {
            first_ = block;
        } else if (address(before) + before->size == address(block)) {
            before->size += block->size;
            before->next = block->next;
        } else {
            before->next = block;
        }
    }

    static constexpr std::size_t kUnit = alignof(std::max_align_t);

private:
    struct Free {
        std::size_t size;  // of the whole block, header included
        Free* next;        // in address order; null ends the list
    };
    static_assert(sizeof(Free) <= kUnit, "a free block's record fits in its header");

    static std::uintptr_t address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }
    static Free* at(std::uintptr_t where) { return reinterpret_cast<Free*>(where); }
    static std::size_t roundUp(std::size_t size) { return (size + kUnit - 1) & ~(kUnit - 1); }

    void prepare() {
        ready_ = true;
        const std::size_t bytes = (address(limit_) - address(start_)) & ~(kUnit - 1);
        if (bytes < 2 * kUnit) return;
        first_ = at(address(start_));
        first_->size = bytes;
        first_->next = nullptr;
        capacity_ = bytes - kUnit;  // the largest payload; also keeps the rounding from wrapping
    }

    unsigned char* start_;
    unsigned char* limit_;
    Free* first_ = nullptr;
    std::size_t capacity_ = 0;
    bool ready_ = false;
};

}  // namespace zel::heap
