// The kit's standard streams and formatted I/O: one implementation for every board.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "kit/device.h"

namespace zel {

struct FILE {
    Device* device;  // null while unbound: writes vanish, reads report -1
};

extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

// Binds stream to the device of that name; the stream, or null when there is no such device.
FILE* freopen(const char* name, const char* mode, FILE* stream);

int putchar(int ch);
int getchar();
int puts(const char* text);

// Formatting: flags "-0+ ", width, precision, length "l", conversions d i u x X c s %.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, std::size_t size, const char* format, std::va_list args)
    __attribute__((format(printf, 3, 0)));

// Scanning: white space, literal characters, and the conversions %d and %ld. A number
// beyond the range of a signed 32-bit integer saturates at its bound.
int sscanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace zel
