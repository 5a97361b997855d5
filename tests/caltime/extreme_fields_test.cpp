// Every field that the conversions from fields read, at the least and the greatest int: the
// result is what the accumulation of the fields in signed 32-bit steps gives, or -1 when a step
// leaves that range, and no step of the library may overflow on the way (the sanitizer build
// stops at one).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "caltime/time.h"
#include "civil.h"
#include "zone_fixture.h"

namespace {

enum class Field { kSec, kMin, kHour, kMday, kMon, kYear, kWday, kYday, kIsdst };

const char* nameOf(Field field) {
    constexpr const char* kNames[] = {"tm_sec",  "tm_min",  "tm_hour", "tm_mday", "tm_mon",
                                      "tm_year", "tm_wday", "tm_yday", "tm_isdst"};
    return kNames[static_cast<int>(field)];
}

int* fieldOf(zel::tm* r, Field field) {
    int* const kFields[] = {&r->tm_sec,  &r->tm_min,  &r->tm_hour, &r->tm_mday, &r->tm_mon,
                            &r->tm_year, &r->tm_wday, &r->tm_yday, &r->tm_isdst};
    return kFields[static_cast<int>(field)];
}

bool fitsInt32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The fields read as UTC, each sum and product of the accumulation tested on its own, or
// nothing when the conversion fails; the month reduced as the conversion reduces it.
std::optional<std::int32_t> accumulated(zel::tm* r) {
    std::int64_t year = r->tm_year;
    if (year < 69 || year > 139) return std::nullopt;
    if (r->tm_mon < 0 || r->tm_mon > 11) {
        year += floorDiv(r->tm_mon, 12);
        r->tm_mon = static_cast<int>(r->tm_mon - 12 * floorDiv(r->tm_mon, 12));
        if (year < 69 || year > 139) return std::nullopt;
    }
    const std::int64_t daysBefore =
        civil::daysFrom1970(static_cast<int>(year) + 1900, r->tm_mon + 1, 1) - 1;
    std::int64_t value = daysBefore + r->tm_mday;
    const std::pair<std::int64_t, int> kSteps[] = {{24, r->tm_hour},
                                                   {60, r->tm_min},
                                                   {60, r->tm_sec}};
    if (!fitsInt32(value)) return std::nullopt;
    for (const auto& [scale, part] : kSteps) {
        value *= scale;
        if (!fitsInt32(value)) return std::nullopt;
        value += part;
        if (!fitsInt32(value)) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

struct ExtremeCase {
    civil::Moment base;  // written the usual way; one field then replaced
    Field field;
};

// Bases at both ends of the accepted years and in between, where the sums fail at different
// steps: a 1969 base lets the least int of a small unit still fit.
const ExtremeCase kExtremeCases[] = {
    {{2000, 1, 1, 0, 0, 0}, Field::kSec},     {{1969, 1, 1, 0, 0, 0}, Field::kSec},
    {{1970, 1, 1, 0, 0, 0}, Field::kSec},     {{2000, 6, 15, 12, 0, 0}, Field::kMin},
    {{2000, 6, 15, 12, 0, 0}, Field::kHour},  {{2000, 6, 15, 12, 0, 0}, Field::kMday},
    {{1969, 1, 1, 0, 0, 0}, Field::kMday},    {{2039, 12, 31, 0, 0, 0}, Field::kMday},
    {{2000, 6, 15, 12, 0, 0}, Field::kMon},   {{1969, 1, 1, 0, 0, 0}, Field::kMon},
    {{2039, 12, 1, 0, 0, 0}, Field::kMon},    {{2000, 6, 15, 12, 0, 0}, Field::kYear},
    {{2000, 6, 15, 12, 0, 0}, Field::kWday},  {{2000, 6, 15, 12, 0, 0}, Field::kYday},
    {{2000, 6, 15, 12, 0, 0}, Field::kIsdst},
};

using ExtremeFieldsTest = ZoneTest;

TEST_F(ExtremeFieldsTest, AccumulateWithoutOverflowOrFail) {
    // No daylight window: the daylight flag then moves the count by the bias exactly when it is
    // positive, whatever the moment.
    use(18000, 0, -3600);
    for (const ExtremeCase& c : kExtremeCases) {
        for (const int extreme : {INT_MIN, INT_MAX}) {
            for (const bool local : {false, true}) {
                SCOPED_TRACE(testing::Message() << (local ? "mktime " : "_mkgmtime ") << c.base.year
                                                << "-" << c.base.mon << "-" << c.base.mday << " "
                                                << nameOf(c.field) << " " << extreme);
                zel::tm r = civil::record(c.base, 0);
                *fieldOf(&r, c.field) = extreme;
                zel::tm expected = r;
                const std::optional<std::int32_t> asUtc = accumulated(&expected);
                const zel::tm tbBefore = zel::_tb;

                const zel::time_t count = local ? zel::mktime(&r) : zel::_mkgmtime(&r);

                if (!asUtc) {
                    EXPECT_EQ(count, -1);
                    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0) << civil::show(r);
                    EXPECT_EQ(std::memcmp(&zel::_tb, &tbBefore, sizeof tbBefore), 0);
                    continue;
                }
                const std::int32_t shift =
                    local ? zel::_timezone + (expected.tm_isdst > 0 ? zel::_dstbias : 0) : 0;
                EXPECT_EQ(count, civil::count(std::int64_t{*asUtc} + shift));
                zel::tm shown{};
                if (local) {
                    zel::localtime_r(&count, &shown);
                } else {
                    zel::gmtime_r(&count, &shown);
                }
                EXPECT_TRUE(civil::sameRecord(r, shown))
                    << civil::show(r) << " " << civil::show(shown);
            }
        }
    }
}

}  // namespace
