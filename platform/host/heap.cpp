/*
 * Hands the kit's heap calls straight to the C library's allocator.
 */
#include <cstdlib>

#include "kit/stdlib.h"

namespace zel {

void* malloc(std::size_t size) { return std::malloc(size); }
void* calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void free(void* block) { std::free(block); }

}  // namespace zel
