// Formatted output: one small core that hands characters, one at a time, to a sink that is
// either the console (through putchar) or a caller's buffer. No floating point, no output
// buffer, no division: the only scratch space is the digits of one number.
#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "kit/stdio.h"

namespace zel {

namespace {

// Counts beyond INT_MAX cannot be returned; the count sticks here and the call answers -1.
constexpr std::size_t kCountOverflow = static_cast<std::size_t>(INT_MAX) + 1u;
// Widths are read up to this; more could not be printed anyway.
constexpr unsigned kFieldLimit = INT_MAX;

// The powers of ten an unsigned long holds, from the largest down to 1: a digit is the number
// of times its power can be taken away.
constexpr std::size_t kDigitsMax = std::numeric_limits<unsigned long>::digits10 + 1;
constexpr std::array<unsigned long, kDigitsMax> kPowersOfTen = [] {
    std::array<unsigned long, kDigitsMax> powers{};
    unsigned long power = 1;
    for (std::size_t i = kDigitsMax; i-- > 0; power *= 10) powers[i] = power;
    return powers;
}();

struct Sink {
    char* next;         // where the next stored character goes; null: the console
    std::size_t room;   // characters that may still be stored, the terminator not counted
    std::size_t count;  // characters produced so far (stored or not)
};

void emit(Sink& sink, char ch) {
    if (sink.next == nullptr) {
        zel::putchar(static_cast<unsigned char>(ch));
    } else if (sink.room > 0) {
        *sink.next++ = ch;
        --sink.room;
    }
    if (sink.count < kCountOverflow) ++sink.count;
}

// [spaces][sign][zeros][text]: the one layout of every conversion; the padding is zeros for
// numbers with the '0' flag, spaces otherwise.
void emitField(Sink& sink, unsigned width, bool zeroPad, char sign, const char* text,
               std::size_t length) {
    const std::size_t used = (sign != 0 ? 1u : 0u) + length;
    // Zeros go between the sign and the digits, spaces before both.
    if (zeroPad && sign != 0) {
        emit(sink, sign);
        sign = 0;
    }
    for (std::size_t pad = used; pad < width; ++pad) emit(sink, zeroPad ? '0' : ' ');
    if (sign != 0) emit(sink, sign);
    for (std::size_t i = 0; i < length; ++i) emit(sink, text[i]);
}

void emitNumber(Sink& sink, unsigned width, bool zeroPad, char sign, unsigned long magnitude) {
    char digits[kDigitsMax];
    std::size_t length = 0;
    for (unsigned long power : kPowersOfTen) {
        char digit = '0';
        while (magnitude >= power) {
            magnitude -= power;
            ++digit;
        }
        if (digit != '0' || length != 0 || power == 1) digits[length++] = digit;
    }
    emitField(sink, width, zeroPad, sign, digits, length);
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Saturates at kFieldLimit (from a few below it on), which no output could reach anyway.
unsigned readCount(const char*& cursor) {
    unsigned value = 0;
    while (isDigit(*cursor)) {
        const unsigned digit = static_cast<unsigned>(*cursor++ - '0');
        value = value > (kFieldLimit - 9u) / 10u ? kFieldLimit : value * 10u + digit;
    }
    return value;
}

std::size_t lengthOf(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int format(Sink& sink, const char* pattern, std::va_list args) {
    const char* cursor = pattern;
    while (*cursor != '\0') {
        if (*cursor != '%') {
            emit(sink, *cursor++);
            continue;
        }
        const char* start = cursor++;
        // The '0' flag is the first digit of the width, which reads it as a leading zero.
        const bool zeroPad = *cursor == '0';
        const unsigned width = readCount(cursor);
        const bool isLong = *cursor == 'l';
        if (isLong) ++cursor;

        const char conversion = *cursor;
        if (conversion == 'd' || conversion == 'u') {
            unsigned long magnitude = 0;
            char sign = 0;
            if (conversion == 'd') {
                const long value = isLong ? va_arg(args, long) : va_arg(args, int);
                magnitude = static_cast<unsigned long>(value);
                if (value < 0) {
                    magnitude = 0ul - magnitude;
                    sign = '-';
                }
            } else {
                magnitude = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            }
            emitNumber(sink, width, zeroPad, sign, magnitude);
        } else if (conversion == 'c' && !isLong) {
            const char ch = static_cast<char>(va_arg(args, int));
            emitField(sink, width, false, 0, &ch, 1);
        } else if (conversion == 's' && !isLong) {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            emitField(sink, width, false, 0, text, lengthOf(text));
        } else if (conversion == '%') {
            emit(sink, '%');
        } else {
            // Not a conversion of ours: shown as written, and no argument is taken.
            while (start != cursor) emit(sink, *start++);
            if (*cursor == '\0') break;
            emit(sink, *cursor);
        }
        ++cursor;
    }
    return sink.count >= kCountOverflow ? -1 : static_cast<int>(sink.count);
}

}  // namespace

int printf(const char* pattern, ...) {
    std::va_list args;
    va_start(args, pattern);
    Sink sink = {nullptr, 0, 0};
    int written = format(sink, pattern, args);
    va_end(args);
    return written;
}

int sprintf(char* buffer, const char* pattern, ...) {
    std::va_list args;
    va_start(args, pattern);
    // Unbounded as the standard has it: the caller has sized the buffer for the text.
    int written = vsnprintf(buffer, SIZE_MAX, pattern, args);
    va_end(args);
    return written;
}

int vsnprintf(char* buffer, std::size_t size, const char* pattern, std::va_list args) {
    // Size 0 stores nothing, not even the terminator; the buffer may then be null, so the
    // sink points at a place it never writes (a null sink would be the console).
    char nowhere = '\0';
    Sink sink = {size == 0 ? &nowhere : buffer, size == 0 ? 0 : size - 1, 0};
    int written = format(sink, pattern, args);
    if (size != 0) *sink.next = '\0';
    return written;
}

int snprintf(char* buffer, std::size_t size, const char* pattern, ...) {
    std::va_list args;
    va_start(args, pattern);
    int written = vsnprintf(buffer, size, pattern, args);
    va_end(args);
    return written;
}

}  // namespace zel
