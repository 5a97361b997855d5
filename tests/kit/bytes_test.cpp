// The board's memset, memmove and strlen (platform/bytes) against the host C library, over
// every alignment of both ends, lengths around the word size, and every overlap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes/bytes.h"

namespace {

// Each test gives a zel::bytes function and its C library counterpart equal inputs. For fill and
// move the whole arena is compared afterwards, so a stray write outside the requested range fails
// like a wrong byte inside it. The furthest write ends at offset 57 of 96.
constexpr std::size_t kArena = 96;

// Because 7 is odd, i * 7 + 1 modulo 256 gives 96 different bytes: one taken from a wrong offset
// shows.
std::vector<unsigned char> pattern() {
    std::vector<unsigned char> bytes(kArena);
    for (std::size_t i = 0; i < kArena; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 31, 32, 33};

TEST(BoardBytes, FillMatchesMemsetAtEveryAlignment) {
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length : kLengths) {
            // Only the low byte counts: -1 and 0x1FF both fill with 0xFF.
            for (int value : {0, 0xA5, -1, 0x1FF}) {
                auto mine = pattern(), oracle = pattern();
                void* answer = zel::bytes::fill(mine.data() + start, value, length);
                std::memset(oracle.data() + start, value, length);
                EXPECT_EQ(answer, mine.data() + start);
                EXPECT_EQ(mine, oracle)
                    << "start " << start << " length " << length << " value " << value;
            }
        }
    }
}

TEST(BoardBytes, MoveMatchesMemmoveForEveryOverlap) {
    for (std::size_t from = 0; from < 24; ++from) {
        for (std::size_t to = 0; to < 24; ++to) {
            for (std::size_t length : kLengths) {
                auto mine = pattern(), oracle = pattern();
                // With from 0, to 4 and length 8, a plain front-to-back copy would overwrite bytes
                // 4 to 7 before reading them; with the offsets swapped, a back-to-front copy
                // would.
                void* answer = zel::bytes::move(mine.data() + to, mine.data() + from, length);
                std::memmove(oracle.data() + to, oracle.data() + from, length);
                EXPECT_EQ(answer, mine.data() + to);
                ASSERT_EQ(mine, oracle) << "from " << from << " to " << to << " length " << length;
            }
        }
    }
}

TEST(BoardBytes, MoveBetweenSeparateBuffers) {
    const auto source = pattern();
    for (std::size_t from = 0; from < 8; ++from) {
        for (std::size_t to = 0; to < 8; ++to) {
            // The bytes copied are all nonzero, so a skipped one stands out against this zero
            // background.
            std::vector<unsigned char> mine(kArena, 0), oracle(kArena, 0);
            zel::bytes::move(mine.data() + to, source.data() + from, 50);
            std::memcpy(oracle.data() + to, source.data() + from, 50);
            ASSERT_EQ(mine, oracle) << "from " << from << " to " << to;
        }
    }
}

TEST(BoardBytes, LengthMatchesStrlen) {
    for (const char* text : {"", "a", "abc", "abcd", "abcde", "twenty-four characters!"}) {
        for (std::size_t start = 0; start < 4; ++start) {
            // The prefix shifts where the text begins, and must not be counted.
            std::string buffer = std::string(start, 'x') + text;
            EXPECT_EQ(zel::bytes::length(buffer.c_str() + start), std::strlen(text)) << text;
        }
    }
}

}  // namespace
