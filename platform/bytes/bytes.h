// Filling and copying memory a word at a time where the addresses allow it, byte by byte
// elsewhere: the C library's memset and memmove for a board whose own are larger than its
// programs need. Correct for every alignment, length and overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::bytes {

// A word that may stand for bytes of any type.
typedef std::uint32_t __attribute__((__may_alias__)) Word;
constexpr std::uintptr_t kWordMask = sizeof(Word) - 1;

inline std::uintptr_t addressOf(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

inline void* fill(void* destination, int value, std::size_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    const auto byte = static_cast<unsigned char>(value);
    for (; count > 0 && (addressOf(out) & kWordMask) != 0; --count) *out++ = byte;
    const Word pattern = byte * 0x01010101u;
    for (; count >= sizeof(Word); count -= sizeof(Word), out += sizeof(Word)) {
        *reinterpret_cast<Word*>(out) = pattern;
    }
    for (; count > 0; --count) *out++ = byte;
    return destination;
}

// memmove: copies forward unless the destination starts within the source, backward then.
inline void* move(void* destination, const void* source, std::size_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    // Words only when both ends reach a word boundary together.
    const bool wordwise = ((addressOf(out) ^ addressOf(in)) & kWordMask) == 0;
    if (addressOf(out) - addressOf(in) >= count) {
        if (wordwise) {
            for (; count > 0 && (addressOf(out) & kWordMask) != 0; --count) *out++ = *in++;
            for (; count >= sizeof(Word); count -= sizeof(Word)) {
                *reinterpret_cast<Word*>(out) = *reinterpret_cast<const Word*>(in);
                out += sizeof(Word);
                in += sizeof(Word);
            }
        }
        for (; count > 0; --count) *out++ = *in++;
    } else {
        out += count;
        in += count;
        if (wordwise) {
            for (; count > 0 && (addressOf(out) & kWordMask) != 0; --count) *--out = *--in;
            for (; count >= sizeof(Word); count -= sizeof(Word)) {
                out -= sizeof(Word);
                in -= sizeof(Word);
                *reinterpret_cast<Word*>(out) = *reinterpret_cast<const Word*>(in);
            }
        }
        for (; count > 0; --count) *--out = *--in;
    }
    return destination;
}

inline std::size_t length(const char* text) {
    std::size_t count = 0;
    while (text[count] != '\0') ++count;
    return count;
}

}  // namespace zel::bytes
