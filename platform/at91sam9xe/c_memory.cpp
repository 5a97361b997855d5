// The C library's memory and string functions that the code calls (and the compiler may call
// for copies and clears), smaller than newlib-nano's: see bytes/bytes.h.
#include <cstddef>

#include "bytes/bytes.h"

extern "C" {

void* memset(void* destination, int value, std::size_t count) {
    return zel::bytes::fill(destination, value, count);
}

void* memmove(void* destination, const void* source, std::size_t count) {
    return zel::bytes::move(destination, source, count);
}

void* memcpy(void* destination, const void* source, std::size_t count) {
    return zel::bytes::move(destination, source, count);
}

std::size_t strlen(const char* text) { return zel::bytes::length(text); }

}  // extern "C"
