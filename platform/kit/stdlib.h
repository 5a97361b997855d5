// The heap: null when exhausted.
#pragma once

#include <cstddef>

namespace zel {

void* malloc(std::size_t size);
void* calloc(std::size_t count, std::size_t size);
void free(void* block);

}  // namespace zel
