// Formatted output: one small core that hands characters, one at a time, to a sink that is
// either the console (through putchar) or a caller's buffer. No floating point, no output
// buffer: the only scratch space is the digits of one number.
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kit/stdio.h"

namespace zel {

namespace {

// Counts beyond INT_MAX cannot be returned; the count sticks here and the call answers -1.
constexpr std::size_t kCountOverflow = static_cast<std::size_t>(INT_MAX) + 1u;
// Widths and precisions are read up to this; more could not be printed anyway.
constexpr unsigned kFieldLimit = INT_MAX;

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

void emitRepeated(Sink& sink, char ch, unsigned times) {
    for (; times > 0; --times) emit(sink, ch);
}

struct Directive {
    bool left;      // '-': pad on the right
    bool zeroPad;   // '0': pad numbers with zeros after the sign
    char positive;  // sign shown for non-negative signed numbers: '+', ' ' or none (0)
    bool hasPrecision;
    unsigned width;
    unsigned precision;
};

// [pad][sign][zeros][text][pad]: the one layout of every conversion.
void emitField(Sink& sink, const Directive& field, char sign, unsigned zeros, const char* text,
               std::size_t length) {
    // No wrap: zeros come only with a number's few digits, long texts only without zeros.
    const std::size_t used = (sign != 0 ? 1u : 0u) + std::size_t{zeros} + length;
    const unsigned pad = field.width > used ? static_cast<unsigned>(field.width - used) : 0u;

    if (!field.left) emitRepeated(sink, ' ', pad);
    if (sign != 0) emit(sink, sign);
    emitRepeated(sink, '0', zeros);
    for (std::size_t i = 0; i < length; ++i) emit(sink, text[i]);
    if (field.left) emitRepeated(sink, ' ', pad);
}

// conversion: d, i or u (decimal), x or X (hexadecimal in that case).
void emitNumber(Sink& sink, const Directive& field, char sign, unsigned long magnitude,
                char conversion) {
    // Room for the widest unsigned long in decimal, the longest of the bases (bits / 3 bound it).
    char digits[(sizeof(unsigned long) * CHAR_BIT + 2) / 3];
    const unsigned base = conversion == 'x' || conversion == 'X' ? 16u : 10u;
    const unsigned letters = conversion == 'X' ? 'A' : 'a';
    unsigned length = 0;
    // Precision 0 with value 0 prints no digits at all.
    if (magnitude != 0 || !field.hasPrecision || field.precision != 0) {
        char* end = digits + sizeof digits;
        do {
            const unsigned digit = static_cast<unsigned>(magnitude % base);
            *--end = static_cast<char>(digit < 10 ? '0' + digit : letters + (digit - 10));
            magnitude /= base;
            ++length;
        } while (magnitude != 0);
    }
    const char* text = digits + sizeof digits - length;

    unsigned zeros = 0;
    if (field.hasPrecision) {
        if (field.precision > length) zeros = field.precision - length;
    } else if (field.zeroPad && !field.left) {
        const unsigned used = length + (sign != 0 ? 1u : 0u);
        if (field.width > used) zeros = field.width - used;
    }
    emitField(sink, field, sign, zeros, text, length);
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

// A precision bounds the text: it need not be terminated within it.
std::size_t boundedLength(const char* text, const Directive& field) {
    std::size_t length = 0;
    while ((!field.hasPrecision || length < field.precision) && text[length] != '\0') ++length;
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
        Directive field = {false, false, 0, false, 0, 0};
        for (;; ++cursor) {
            if (*cursor == '-') {
                field.left = true;
            } else if (*cursor == '0') {
                field.zeroPad = true;
            } else if (*cursor == '+') {
                field.positive = '+';
            } else if (*cursor == ' ') {
                if (field.positive == 0) field.positive = ' ';
            } else {
                break;
            }
        }
        field.width = readCount(cursor);
        if (*cursor == '.') {
            ++cursor;
            field.hasPrecision = true;
            field.precision = readCount(cursor);
        }
        const bool isLong = *cursor == 'l';
        if (isLong) ++cursor;

        const char conversion = *cursor;
        const bool isSigned = conversion == 'd' || conversion == 'i';
        if (isSigned || conversion == 'u' || conversion == 'x' || conversion == 'X') {
            unsigned long magnitude = 0;
            char sign = 0;
            if (isSigned) {
                const long value = isLong ? va_arg(args, long) : va_arg(args, int);
                magnitude = static_cast<unsigned long>(value);
                sign = field.positive;
                if (value < 0) {
                    magnitude = 0ul - magnitude;
                    sign = '-';
                }
            } else {
                magnitude = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            }
            emitNumber(sink, field, sign, magnitude, conversion);
        } else if (conversion == 'c' && !isLong) {
            const char ch = static_cast<char>(va_arg(args, int));
            emitField(sink, field, 0, 0, &ch, 1);
        } else if (conversion == 's' && !isLong) {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            emitField(sink, field, 0, 0, text, boundedLength(text, field));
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
