/*
 * Checks the date text that clockview shows: known moments, the buffer shared between calls, and
 * records whose fields are out of range.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "caltime/time.h"
#include "clockview/rfc1123.h"

namespace {

TEST(Rfc1123TimeString, FormatsUtcMoments) {
    const struct {
        // Counts are read as unsigned, so -1 is 4294967295 seconds, which falls in 2106.
        zel::time_t count;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00"},          {951827696, "Tue, 29 Feb 2000 12:34:56"},
        {1678000089, "Sun, 05 Mar 2023 07:08:09"}, {2147483647, "Tue, 19 Jan 2038 03:14:07"},
        {-1, "Sun, 06 Feb 2106 06:28:15"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(zel::app::Rfc1123TimeString(zel::gmtime(&c.count)), c.text) << c.count;
    }
}

// A caller must copy the text before the next call: the first pointer shows the second moment
// here.
TEST(Rfc1123TimeString, OneBufferForEveryCall) {
    const zel::time_t a = 0;
    const zel::time_t b = 2147483647;
    char* first = zel::app::Rfc1123TimeString(zel::gmtime(&a));
    char* second = zel::app::Rfc1123TimeString(zel::gmtime(&b));
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Tue, 19 Jan 2038 03:14:07");
}

TEST(Rfc1123TimeString, StaysWithinTablesAndBufferForAnyRecord) {
    const int extremes[] = {INT_MIN, -1, 7, 12, 99, INT_MAX};
    for (int v : extremes) {
        zel::tm t{};
        t.tm_wday = v;
        t.tm_mon = v;
        t.tm_mday = v;
        t.tm_year = v;
        t.tm_hour = v;
        t.tm_min = v;
        t.tm_sec = v;
        const std::string text = zel::app::Rfc1123TimeString(&t);
        EXPECT_LT(text.size(), 32u) << v;
        EXPECT_EQ(text.compare(0, 5, "???, "), 0) << text;
    }
}

}  // namespace
