// Formatted input from a string: white space, literal characters, %d, %ld and %%. Numbers
// saturate at the bounds of a signed 32-bit integer, so that every board reads alike whatever
// the width of its long.
#include <cstdarg>
#include <cstdint>

#include "kit/stdio.h"

namespace zel {

namespace {

bool isSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

const char* skipSpace(const char* cursor) {
    while (isSpace(*cursor)) ++cursor;
    return cursor;
}

// [sign] digits, in decimal; false (cursor unmoved) when no digit follows the sign.
bool readNumber(const char*& cursor, std::int32_t& value) {
    const char* at = cursor;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    if (!isDigit(*at)) return false;
    // Magnitude in unsigned arithmetic, stopped at the bound: no step can overflow. Both bounds
    // have the same tenth, so the test needs no division.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    constexpr std::uint32_t kTenth = 0x7FFFFFFFu / 10u;
    static_assert(kTenth == 0x80000000u / 10u);
    std::uint32_t magnitude = 0;
    while (isDigit(*at)) {
        const std::uint32_t digit = static_cast<std::uint32_t>(*at++ - '0');
        const bool beyond =
            magnitude > kTenth || (magnitude == kTenth && digit > limit - kTenth * 10u);
        magnitude = beyond ? limit : magnitude * 10u + digit;
    }
    value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
    cursor = at;
    return true;
}

}  // namespace

int sscanf(const char* text, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const char* in = text;
    const char* pattern = format;
    int stored = 0;
    bool inputEnded = false;  // the scan stopped for want of input, not for a mismatch

    while (*pattern != '\0') {
        if (isSpace(*pattern)) {
            in = skipSpace(in);
            ++pattern;
            continue;
        }
        if (*pattern != '%') {
            if (*in == '\0') inputEnded = true;
            if (*in != *pattern) break;
            ++in;
            ++pattern;
            continue;
        }
        ++pattern;
        if (*pattern == '%') {
            in = skipSpace(in);
            if (*in == '\0') inputEnded = true;
            if (*in != '%') break;
            ++in;
            ++pattern;
            continue;
        }
        const bool isLong = *pattern == 'l';
        if (isLong) ++pattern;
        // Any other conversion ends the scan, as a mismatch would.
        if (*pattern != 'd') break;
        ++pattern;

        in = skipSpace(in);
        if (*in == '\0') {
            inputEnded = true;
            break;
        }
        std::int32_t value = 0;
        if (!readNumber(in, value)) break;
        if (isLong)
            *va_arg(args, long*) = value;
        else
            *va_arg(args, int*) = static_cast<int>(value);
        ++stored;
    }
    va_end(args);
    return inputEnded && stored == 0 ? -1 : stored;
}

}  // namespace zel
