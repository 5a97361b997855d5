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

// Formatting as the C standard for what the programs print: the flag "0", a width in digits,
// the length "l", and the conversions d u c s %. Output is counted in characters; a count
// beyond INT_MAX answers -1. Outside that set:
// - a directive that is not ours (other flags, a precision, "%x", "%*d", "%lc", "%hd", a '%'
//   ending the pattern) is copied to the output as written, from its '%' on, and takes no
//   argument;
// - "%" after a width prints one '%'; '0' pads c and s with spaces; a null string prints as
//   "(null)".
// printf writes character by character through putchar. sprintf stores into a buffer the
// caller has sized; snprintf stores at most size - 1 characters and the terminator (nothing at
// all for size 0) and answers the length the whole text would have.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, std::size_t size, const char* format, std::va_list args)
    __attribute__((format(printf, 3, 0)));

// Scanning: white space in the pattern skips any amount of input white space; any other
// character must match exactly; "%d" stores an int, "%ld" a long, "%%" matches '%' (after
// white space). A number is optional white space, an optional sign and decimal digits; one
// beyond the range of a signed 32-bit integer saturates at its bound, for long too, so every
// board reads alike. The scan stops at the first mismatch and at any other conversion. Answers
// the number of values stored, or -1 when the input ends before the first one is stored;
// variables not stored keep their values.
int sscanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace zel
