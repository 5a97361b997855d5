// The kit's scanning: the host C library is the oracle where the standard defines the result
// (no number beyond 32 bits); saturation and the stop at foreign conversions are the kit's own.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/stdio.h"

namespace {

// Fills every slot before a scan, so a slot that still holds it was not stored to. No input in
// kInputs contains -777, so a converted number cannot be mistaken for it.
constexpr int kUntouched = -777;
constexpr long kUntouchedLong = -888L;

// The whole outcome of one scan. Keeping the return value and all three slots together lets a
// single EXPECT_EQ also catch a store into a slot that should have been left alone.
template <typename T>
struct Scanned {
    int returned;
    T values[3];

    bool operator==(const Scanned&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the numbers on a mismatch; without
// it a failure would show raw bytes.
template <typename T>
std::ostream& operator<<(std::ostream& out, const Scanned<T>& s) {
    return out << "returned " << s.returned << ", values " << s.values[0] << " " << s.values[1]
               << " " << s.values[2];
}

// All three pointers are passed whatever the pattern asks for, since surplus arguments to a scan
// are ignored. A pattern must therefore hold no more than three storing conversions, and T must
// fit them: int for %d, long for %ld. The type of the untouched value selects T.
template <typename T>
Scanned<T> ours(const char* input, const char* pattern, T untouched) {
    Scanned<T> s = {0, {untouched, untouched, untouched}};
    s.returned = zel::sscanf(input, pattern, &s.values[0], &s.values[1], &s.values[2]);
    return s;
}

// The same call on the host library, from the same starting values, so the two results can be
// compared whole.
template <typename T>
Scanned<T> theirs(const char* input, const char* pattern, T untouched) {
    Scanned<T> s = {0, {untouched, untouched, untouched}};
    s.returned = ::sscanf(input, pattern, &s.values[0], &s.values[1], &s.values[2]);
    return s;
}

// Each input is run against each pattern, so most pairs are mismatches that stop part of the way.
// Every number here fits in 32 bits, because the standard leaves the result of a larger one
// undefined. "08" must read as decimal 8, "- 5" must fail since a sign needs a digit right after
// it, and "\xe9" is a negative char where char is signed.
const std::vector<const char*> kInputs = {"",
                                          " ",
                                          "\t\n\v\f\r ",
                                          "7",
                                          "-7",
                                          "+7",
                                          "08",
                                          "007",
                                          "  12",
                                          "12 ",
                                          "12:xx",
                                          ":30",
                                          "-00:30",
                                          "+05:30",
                                          "05:-30",
                                          "- 5",
                                          "-",
                                          "+",
                                          "--1",
                                          "+-1",
                                          "-+1",
                                          "1-2",
                                          "12abc",
                                          "abc",
                                          "x5",
                                          "%5",
                                          " %5",
                                          "5%",
                                          "5 %",
                                          "1/2/3",
                                          "2024/03/15",
                                          "2031",
                                          "1 / 2 / 3",
                                          "1//3",
                                          "1:2:3",
                                          "23:59:60",
                                          "08:09:00",
                                          "1 2 3",
                                          "1\t2\n3",
                                          "2147483647",
                                          "-2147483648",
                                          "2147483647:-2147483648",
                                          "0:0:0",
                                          "9/",
                                          "9/ ",
                                          "\xe9",
                                          "12:30:45 trailing"};

// A blank in a pattern matches any run of white space, even an empty one, while other literals
// must match exactly. On "1 / 2 / 3" the pattern "%d\t/%d" thus stores 1 and 2, but "%d/%d/%d"
// stops after the 1 because it meets a blank where it wants the slash.
const std::vector<const char*> kIntPatterns = {"",        " ",     "%d",       " %d",      "%d ",
                                               "%d%d",    "%d %d", "%d/%d/%d", "%d:%d:%d", "%d :%d",
                                               "x%d",     " x%d",  "%d%%",     "%%%d",     "%d %%",
                                               "%%",      "abc",   "12",       "%d%d%d",   "%d-%d",
                                               "%d\t/%d", "%d:%d"};

TEST(ScanAgreesWithTheStandard, IntConversions) {
    for (const char* pattern : kIntPatterns)
        for (const char* input : kInputs)
            EXPECT_EQ(ours(input, pattern, kUntouched), theirs(input, pattern, kUntouched))
                << "\"" << input << "\" with \"" << pattern << "\"";
}

TEST(ScanAgreesWithTheStandard, LongConversions) {
    for (const char* pattern : {"%ld:%ld", "%ld", " %ld %ld %ld", "%ld/%ld"})
        for (const char* input : kInputs)
            EXPECT_EQ(ours(input, pattern, kUntouchedLong), theirs(input, pattern, kUntouchedLong))
                << "\"" << input << "\" with \"" << pattern << "\"";
}

// What the programs rely on, spelled out: partial answers change only what they supply.
TEST(ScanProgramPatterns, ZoneDateAndTimeAnswers) {
    struct Case {
        const char* input;
        const char* pattern;
        Scanned<long> expected;
    };
    // Marks in the table the slots a scan must leave as they were.
    const long k = kUntouchedLong;
    // An input that ends before the first conversion answers -1, while ":30" answers 0 because a
    // character is there but does not match. "-00:30" gives 0 and 30: the sign is lost with the
    // zero, so a caller who needs it must look at the text.
    const Case cases[] = {
        {"-00:30", "%ld:%ld", {2, {0, 30, k}}},
        {"+05:30", "%ld:%ld", {2, {5, 30, k}}},
        {"05:-30", "%ld:%ld", {2, {5, -30, k}}},
        {"7", "%ld:%ld", {1, {7, k, k}}},
        {"-3", "%ld:%ld", {1, {-3, k, k}}},
        {"", "%ld:%ld", {-1, {k, k, k}}},
        {"   ", "%ld:%ld", {-1, {k, k, k}}},
        {":30", "%ld:%ld", {0, {k, k, k}}},
        {"12:xx", "%ld:%ld", {1, {12, k, k}}},
        {"2024/03/15", "%ld/%ld/%ld", {3, {2024, 3, 15}}},
        {"2031", "%ld/%ld/%ld", {1, {2031, k, k}}},
        {"08:09:00", "%ld:%ld:%ld", {3, {8, 9, 0}}},
        {"12:xx", "%ld:%ld:%ld", {1, {12, k, k}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ours(c.input, c.pattern, k), c.expected) << c.input << " with " << c.pattern;

    // The defaults survive a short answer: "2031" has no slash, so the scan ends after the year
    // and month and day keep 12 and 31.
    int year = 1999, month = 12, day = 31;
    EXPECT_EQ(zel::sscanf("2031", "%d/%d/%d", &year, &month, &day), 1);
    EXPECT_EQ(year, 2031);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31);
}

// Beyond 32 bits a number saturates, for long as for int, whatever the width of long.
TEST(ScanSaturation, NumbersBeyondThirtyTwoBitsStopAtTheBound) {
    struct Case {
        const char* input;
        std::int32_t expected;
    };
    // Both bounds and their neighbours, plus values that would look harmless after wrapping.
    // 21474836470 is ten times the upper bound, so its first ten digits fit exactly and only the
    // last one goes over. The long rows of zeros show that the value decides, not the number of
    // digits.
    const Case cases[] = {
        {"99999999999", INT32_MAX},          {"-99999999999", INT32_MIN},
        {"2147483648", INT32_MAX},           {"-2147483649", INT32_MIN},
        {"4294967296", INT32_MAX},   // wraps to 0 in 32 bits
        {"4294967295", INT32_MAX},   // wraps to -1 in 32 bits
        {"-4294967297", INT32_MIN},  // wraps to -1 in 32 bits
        {"21474836470", INT32_MAX},          {"+99999999999999999999999999", INT32_MAX},
        {"2147483647", INT32_MAX},           {"-2147483648", INT32_MIN},
        {"-2147483647", -2147483647},        {"0000000000000000000000000012", 12},
        {"-000000000000000000000000000", 0},
    };
    for (const auto& c : cases) {
        int asInt = kUntouched;
        long asLong = kUntouchedLong;
        // A saturated number still counts as converted, so the answer is 1 and not a failure.
        EXPECT_EQ(zel::sscanf(c.input, "%d", &asInt), 1) << c.input;
        EXPECT_EQ(asInt, c.expected) << c.input;
        EXPECT_EQ(zel::sscanf(c.input, "%ld", &asLong), 1) << c.input;
        // With a 64-bit long 99999999999 would fit, yet the bound of 32 bits is still expected.
        EXPECT_EQ(asLong, c.expected) << c.input;
    }
}

TEST(ScanSaturation, ScanGoesOnAfterASaturatedNumber) {
    long hours = 0, minutes = 0;
    // All digits of the oversized number must be consumed. Were the scan to stop reading at the
    // bound, the next character would be a digit instead of the colon and the answer would be 1.
    EXPECT_EQ(zel::sscanf("-99999999999:5", "%ld:%ld", &hours, &minutes), 2);
    EXPECT_EQ(hours, INT32_MIN);
    EXPECT_EQ(minutes, 5);
}

// A conversion other than %d, %ld and %% ends the scan there, storing nothing more.
TEST(ScanOwnChoices, ForeignConversionsStopTheScan) {
    struct Case {
        const char* input;
        const char* pattern;
        Scanned<int> expected;
    };
    const int k = kUntouched;
    // Widths, "%*d", "%lld" and a pattern that breaks off after "%" or "%l" all count as foreign.
    // Conversions stored before them stay and are counted. An empty input with "%f" answers 0, not
    // -1, because the pattern ends the scan before the input is looked at.
    const Case cases[] = {
        {"1 2 3", "%d %x %d", {1, {1, k, k}}}, {"1 2 3", "%d %5d %d", {1, {1, k, k}}},
        {"1 2 3", "%*d %d", {0, {k, k, k}}},   {"1 2", "%d %s", {1, {1, k, k}}},
        {"1 2", "%d %lld", {1, {1, k, k}}},    {"1 2", "%d %l", {1, {1, k, k}}},
        {"1 2", "%d %", {1, {1, k, k}}},       {"", "%f", {0, {k, k, k}}},
    };
    // Only the kit is asked here: the host library accepts several of these conversions and would
    // answer differently.
    for (const auto& c : cases)
        EXPECT_EQ(ours(c.input, c.pattern, k), c.expected) << c.input << " with " << c.pattern;
}

}  // namespace
