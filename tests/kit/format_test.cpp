// The kit's formatting against the host C library, which serves as the oracle wherever the
// standard defines the result; the kit's own choices outside the standard are tested on their own.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/stdio.h"

namespace {

// Formats through zel's functions and compares both the returned count and the stored bytes,
// mostly with what the host gives for the same pattern and arguments. ours and theirs run the two
// sides and pass their buffers to stored, which builds a Formatted that can be compared and
// printed. The broad sweeps combine flags and widths into patterns and gather disagreements in a
// Mismatches, which must end up empty. The buffer tests look at truncation and termination, and
// the last tests rely on literal expectations, as the host is no oracle there.
struct Formatted {
    int returned;
    std::string text;  // what was stored before the terminator (may hold NUL bytes from %c)

    bool operator==(const Formatted&) const = default;
};

// GoogleTest prints a failed comparison through this operator.
std::ostream& operator<<(std::ostream& out, const Formatted& f) {
    return out << f.returned << " \"" << f.text << "\"";
}

constexpr std::size_t kBufferSize = 512;

Formatted stored(const char* buffer, int returned) {
    // A negative return means failure, so the text is left empty and the buffer is not read.
    std::size_t length = returned < 0 ? 0 : static_cast<std::size_t>(returned);
    // snprintf answers the full length even when it cuts the text: an answer of 600 still leaves
    // only 511 characters before the terminator.
    if (length > kBufferSize - 1) length = kBufferSize - 1;
    // The length comes from the count, not from a search for the terminator, so "<%c>" of 0 keeps
    // all three characters.
    return {returned, std::string(buffer, length)};
}

// Arguments are taken by value, so a string literal arrives as a pointer, fit to pass on through
// the ellipsis.
template <typename... Args>
Formatted ours(const char* pattern, Args... args) {
    char buffer[kBufferSize];
    return stored(buffer, zel::snprintf(buffer, sizeof buffer, pattern, args...));
}

template <typename... Args>
Formatted theirs(const char* pattern, Args... args) {
    char buffer[kBufferSize];
    return stored(buffer, ::snprintf(buffer, sizeof buffer, pattern, args...));
}

// Collects disagreements so that one fault does not flood the log with thousands of lines.
struct Mismatches {
    // Holds at most 20 entries.
    std::vector<std::string> seen;
    std::size_t compared = 0;

    // Value must be a number, because the report spells it with std::to_string; strings are
    // compared outside this method.
    template <typename Value>
    void check(const std::string& pattern, Value value) {
        // Counted before the comparison, so the total shows that a sweep ran even when everything
        // agrees.
        ++compared;
        Formatted mine = ours(pattern.c_str(), value);
        Formatted oracle = theirs(pattern.c_str(), value);
        if (mine == oracle) return;
        if (seen.size() < 20) {
            seen.push_back("\"" + pattern + "\" of " + std::to_string(value) + ": \"" + mine.text +
                           "\" (" + std::to_string(mine.returned) + "), expected \"" + oracle.text +
                           "\" (" + std::to_string(oracle.returned) + ")");
        } else {
            // From the 21st disagreement on, the last entry is overwritten, leaving 19 described
            // and this marker.
            seen.back() = "... and more";
        }
    }
};

std::ostream& operator<<(std::ostream& out, const Mismatches& m) {
    for (const auto& line : m.seen) out << "\n  " << line;
    return out;
}

// A repeated flag means the same as a single one, and "0" with the empty width gives "%0d", which
// pads nothing.
const std::vector<std::string> kFlags = {"", "0", "00"};
// The widths fall below, at and above the lengths of the values: INT_MIN takes 11 characters with
// a 32-bit int, and 24 exceeds even the 20 of the lowest 64-bit long.
const std::vector<std::string> kWidths = {"", "1", "2", "3", "5", "11", "12", "24"};

// Builds 3 x 8 = 24 patterns; flag "0", width "5", length "l" and conversion 'd' give "[%05ld]".
// The brackets make padding visible on either side.
std::vector<std::string> numericPatterns(const std::string& length, char conversion) {
    std::vector<std::string> patterns;
    for (const auto& flags : kFlags)
        for (const auto& width : kWidths)
            patterns.push_back("[%" + flags + width + length + conversion + "]");
    return patterns;
}

TEST(FormatAgreesWithTheStandard, SignedConversions) {
    // INT_MIN has no positive counterpart in int, so negating it as an int would overflow. Pairs
    // such as 99 and 100 stand on both sides of a change in digit count.
    const std::vector<int> ints = {0,      1,       -1,      5,       -5,      7,         9,
                                   10,     42,      -42,     99,      100,     99999,     -12345,
                                   999999, 1000000, INT_MAX, INT_MIN, 1 << 30, -(1 << 30)};
    const std::vector<long> longs = {0L, 1L, -1L, -5L, 1234567L, LONG_MAX, LONG_MIN, LONG_MIN + 1};
    Mismatches mismatches;
    for (const auto& pattern : numericPatterns("", 'd'))
        for (int value : ints) mismatches.check(pattern, value);
    for (const auto& pattern : numericPatterns("l", 'd'))
        for (long value : longs) mismatches.check(pattern, value);
    EXPECT_TRUE(mismatches.seen.empty()) << mismatches;
    // An empty list alone would also pass if the loops had compared nothing.
    EXPECT_GT(mismatches.compared, 0u);
}

TEST(FormatAgreesWithTheStandard, UnsignedConversions) {
    // The largest values catch a signed reading: with a 32-bit int, 4294967290 would come out as
    // -6 and UINT_MAX as -1.
    const std::vector<unsigned> uints = {0u,          1u,          7u,          9u,
                                         10u,         255u,        1000000000u, 999999999u,
                                         4000000000u, 4294967290u, UINT_MAX};
    const std::vector<unsigned long> ulongs = {0ul, 9ul, 0xDEADBEEFul, ULONG_MAX, ULONG_MAX / 3};
    Mismatches mismatches;
    for (const auto& pattern : numericPatterns("", 'u'))
        for (unsigned value : uints) mismatches.check(pattern, value);
    for (const auto& pattern : numericPatterns("l", 'u'))
        for (unsigned long value : ulongs) mismatches.check(pattern, value);
    EXPECT_TRUE(mismatches.seen.empty()) << mismatches;
}

// '0' is undefined for c and s: left out here.
TEST(FormatAgreesWithTheStandard, CharactersAndStrings) {
    // %c converts its int to unsigned char: 0x141 becomes 0x41, 'A', while 255 and -1 give the
    // same byte. The 0 puts a NUL in the middle of the result.
    const std::vector<int> chars = {'a', ' ', '%', 0, 255, -1, 0x141};
    // The last text has 23 characters, so width 24 adds exactly one space and the smaller widths
    // must not cut it.
    const std::vector<const char*> strings = {"",          "a",
                                              "abc",       "hello world",
                                              "\xe9t\xe9", "twenty-four characters!"};
    Mismatches mismatches;
    for (const auto& width : kWidths) {
        for (int ch : chars) mismatches.check("<%" + width + "c>", ch);
        for (const char* text : strings) {
            // Strings do not go through check, so they are counted here by hand and each
            // disagreement is reported directly.
            ++mismatches.compared;
            std::string pattern = "<%" + width + "s>";
            Formatted mine = ours(pattern.c_str(), text);
            Formatted oracle = theirs(pattern.c_str(), text);
            EXPECT_EQ(mine, oracle) << pattern << " of \"" << text << "\"";
        }
    }
    EXPECT_TRUE(mismatches.seen.empty()) << mismatches;
}

TEST(FormatAgreesWithTheStandard, ClassicCases) {
    struct Case {
        const char* pattern;
        int value;
        const char* expected;
    };
    // The sign counts towards the width and stands before zeros but after spaces: -42 gives
    // "-0042" under "%05d" and " -42" under "%4d". A value wider than its field is printed whole.
    const Case cases[] = {
        {"%02d", -5, "-5"},    {"%04d", 7, "0007"},    {"%05d", -42, "-0042"},
        {"%3d|", -42, "-42|"}, {"%4d|", -42, " -42|"}, {"%02d", 100, "100"},
        {"%d", 0, "0"},        {"%5d|", 0, "    0|"},  {"%%%d%%", 5, "%5%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ours(c.pattern, c.value),
                  (Formatted{static_cast<int>(std::strlen(c.expected)), c.expected}))
            << c.pattern;
        // Holds the literal table itself to the host's answer.
        EXPECT_EQ(ours(c.pattern, c.value), theirs(c.pattern, c.value)) << c.pattern;
    }
}

// The texts the programs print, over values around their fields' ranges.
TEST(FormatAgreesWithTheStandard, ProgramFormats) {
    struct Stamp {
        int year, month, day, hour, minute, second;
    };
    // The last two stamps leave their fields' ranges: year -5 prints as "-005" under "%04d", and
    // 12345 keeps all five digits.
    const Stamp stamps[] = {{2024, 3, 15, 14, 7, 33}, {1970, 1, 1, 0, 0, 0},
                            {2038, 1, 19, 3, 14, 7},  {1969, 12, 31, 23, 59, 59},
                            {-5, -1, 0, -3, 60, 99},  {12345, 123, 100, 240, 600, 1000}};
    for (const auto& s : stamps) {
        EXPECT_EQ(ours("%04d/%02d/%02d", s.year, s.month, s.day),
                  theirs("%04d/%02d/%02d", s.year, s.month, s.day));
        EXPECT_EQ(ours("%02d:%02d:%02d", s.hour, s.minute, s.second),
                  theirs("%02d:%02d:%02d", s.hour, s.minute, s.second));
        EXPECT_EQ(ours("%s, %02d %s %04d %02d:%02d:%02d", "Fri", s.day, "Mar", s.year, s.hour,
                       s.minute, s.second),
                  theirs("%s, %02d %s %04d %02d:%02d:%02d", "Fri", s.day, "Mar", s.year, s.hour,
                         s.minute, s.second));
    }
    // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit long
    // before the minus is applied.
    for (long hours : {0L, 5L, 12L, 13L, -13L, -12L, 2147483647L, -2147483647L - 1}) {
        EXPECT_EQ(ours("\nBad hours: %ld is not within range -12..+12\n", hours),
                  theirs("\nBad hours: %ld is not within range -12..+12\n", hours));
        // The %c sign and the number are independent, so -13 gives "--13:30" on both sides.
        EXPECT_EQ(ours("%c%02ld:%02ld", hours < 0 ? '-' : '+', hours, 30L),
                  theirs("%c%02ld:%02ld", hours < 0 ? '-' : '+', hours, 30L));
    }
    // The count includes the carriage return: 1 + 25 + 3 = 29.
    EXPECT_EQ(ours("\r%s   ", "Fri, 15 Mar 2024 14:07:33"),
              (Formatted{29, "\rFri, 15 Mar 2024 14:07:33   "}));
    EXPECT_EQ(ours("%04d/%02d/%02d", 2024, 3, 5), (Formatted{10, "2024/03/05"}));
    // Zero hours carry no sign of their own, so the minus can come only from %c.
    EXPECT_EQ(ours("%c%02ld:%02ld", '-', 0L, 30L), (Formatted{6, "-00:30"}));
}

TEST(FormatBuffers, SnprintfStoresAPrefixAndAnswersTheWholeLength) {
    const char* pattern = "%s=%05d";
    // With a null buffer and size 0 the host only measures: "answer=00042" is 12 characters.
    const int fullLength = ::snprintf(nullptr, 0, pattern, "answer", 42);
    // Runs from 0 to 14: size 0 stores nothing, 1 only the terminator, 12 loses the last digit,
    // and 13 is the first to hold everything.
    for (std::size_t size = 0; size <= static_cast<std::size_t>(fullLength) + 2; ++size) {
        char mine[32], oracle[32];
        std::memset(mine, '#', sizeof mine);
        std::memset(oracle, '#', sizeof oracle);
        EXPECT_EQ(zel::snprintf(mine, size, pattern, "answer", 42),
                  ::snprintf(oracle, size, pattern, "answer", 42))
            << "size " << size;
        // All 32 bytes are compared, so the '#' filling also reveals a write past the given size.
        EXPECT_EQ(std::string(mine, sizeof mine), std::string(oracle, sizeof oracle))
            << "size " << size;
    }
    EXPECT_EQ(zel::snprintf(nullptr, 0, pattern, "answer", 42), fullLength);
}

TEST(FormatBuffers, SprintfTerminatesAndWritesNothingBeyond) {
    char buffer[600];
    std::memset(buffer, '#', sizeof buffer);
    const std::string longText(400, 'z');  // longer than any small scratch space
    const int written = zel::sprintf(buffer, "%s|%20d|%c", longText.c_str(), -17, 'q');
    const std::string expected = longText + "|                 -17|q";
    EXPECT_EQ(written, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);
    // The text is 400 + 1 + 20 + 1 + 1 = 423 characters with its terminator at index 423, so index
    // 424 is the first that must be untouched.
    EXPECT_EQ(buffer[expected.size() + 1], '#');
}

TEST(FormatBuffers, VsnprintfTakesItsArgumentsFromTheList) {
    // A lambda with a C ellipsis supplies a real va_list; va_start and va_end have to be paired
    // within the same function.
    auto viaList = [](char* buffer, std::size_t size, const char* pattern, ...) {
        std::va_list args;
        va_start(args, pattern);
        int written = zel::vsnprintf(buffer, size, pattern, args);
        va_end(args);
        return written;
    };
    char buffer[16];
    EXPECT_EQ(viaList(buffer, sizeof buffer, "%ld/%u/%s", -3L, 4u, "five"), 9);
    EXPECT_STREQ(buffer, "-3/4/five");
    // Size 4 leaves room for three digits and the terminator, yet the answer is the full 6.
    EXPECT_EQ(viaList(buffer, 4, "%d", 123456), 6);
    EXPECT_STREQ(buffer, "123");
}

// Outside the standard: what is not a directive of ours is copied as written and takes no
// argument, so the following conversion still gets the first argument.
TEST(FormatOwnChoices, UnsupportedDirectivesAreCopiedAndTakeNoArgument) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // If a copied directive consumed an argument, the following %d would print 1 instead of 42. A
    // directive cut off by the end of the pattern is copied too. A percent conversion differs: its
    // width or length is accepted and dropped, so "%5%" gives "%".
    const Case cases[] = {
        {"%f %d", "%f 42"},     {"%*d %d", "%*d 42"},     {"%lc %d", "%lc 42"},
        {"%ls %d", "%ls 42"},   {"%lld %d", "%lld 42"},   {"%hd %d", "%hd 42"},
        {"%#x %d", "%#x 42"},   {"%5.2q %d", "%5.2q 42"}, {"%p %d", "%p 42"},
        {"%x %d", "%x 42"},     {"%X %d", "%X 42"},       {"%i %d", "%i 42"},
        {"%-5d %d", "%-5d 42"}, {"%+d %d", "%+d 42"},     {"% d %d", "% d 42"},
        {"%.3d %d", "%.3d 42"}, {"%5.2s %d", "%5.2s 42"}, {"%05x %d", "%05x 42"},
        {"%d %", "42 %"},       {"%d %0", "42 %0"},       {"%d %5", "42 %5"},
        {"%d %l", "42 %l"},     {"%5% %d", "% 42"},       {"%05%%d", "%42"},
        {"%l% %d", "% 42"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        const int written = zel::snprintf(buffer, sizeof buffer, c.pattern, 42, 1, 2);
        EXPECT_STREQ(buffer, c.expected) << c.pattern;
        EXPECT_EQ(written, static_cast<int>(std::strlen(c.expected))) << c.pattern;
    }
}

TEST(FormatOwnChoices, UndefinedFlagsForCharactersAndNullStrings) {
    // The zero flag still pads with spaces here: width 5 puts four before the 'x', and the
    // brackets bring the count to 7.
    EXPECT_EQ(ours("[%05c]", 'x'), (Formatted{7, "[    x]"}));
    EXPECT_EQ(ours("[%05s]", "ab"), (Formatted{7, "[   ab]"}));
    const char* volatile none = nullptr;  // kept from the compiler, which would warn
    EXPECT_EQ(ours("[%s]", none), (Formatted{8, "[(null)]"}));
    EXPECT_EQ(ours("[%8s]", none), (Formatted{10, "[  (null)]"}));
}

}  // namespace
