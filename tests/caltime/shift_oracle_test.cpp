// Counts with the top bit set (2038 to 2106) lie beyond the host library's comparison: there the
// shifted UTC fields must agree with shifting the count itself, with the daylight-saving
// decision taken on the UTC fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "caltime/time.h"
#include "civil.h"
#include "zone_fixture.h"

namespace {

struct ShiftZone {
    std::int32_t timezone;
    std::int32_t dstbias;
};

using TopBitOracleTest = ZoneTest;

TEST_F(TopBitOracleTest, ShiftedFieldsAgreeWithAShiftedCount) {
    const ShiftZone kShiftZones[] = {{18000, -3600},  {-7200, -3600},  {43200, -3600},
                                     {-43200, -3600}, {-19800, -3600}, {18000, -7200}};
    // Every half hour from the first one after 2038-01-19 03:14:07, so that local midnights and
    // month ends fall on exact counts in every zone listed.
    constexpr std::int64_t kFirst = ((std::int64_t{1} << 31) / 1800 + 1) * 1800;
    constexpr std::int64_t kLast = 4294967295;
    for (const ShiftZone& z : kShiftZones) {
        use(z.timezone, 1, z.dstbias);
        for (std::int64_t count = kFirst; count <= kLast; count += 1800) {
            const zel::time_t ours = civil::count(count);
            zel::tm utc{};
            zel::gmtime_r(&ours, &utc);
            const int dst = zel::_isindst(&utc);
            const std::int64_t local = count - z.timezone - (dst == 1 ? z.dstbias : 0);
            if (local > kLast) continue;  // past 2106: the shifted count would wrap to 1970
            zel::tm r{};
            ASSERT_EQ(zel::localtime_r(&ours, &r), 0);
            const zel::time_t shifted = civil::count(local);
            zel::tm expected{};
            zel::gmtime_r(&shifted, &expected);
            expected.tm_isdst = dst;
            ASSERT_TRUE(civil::sameRecord(r, expected))
                << "count " << count << " zone " << z.timezone << ": " << civil::show(r)
                << " expected " << civil::show(expected);
        }
    }
}

}  // namespace

// Zones decades away (no real zone, but every setting converts): the shifted fields carry into
// years before 1970 and after 2106 by the same leap rule, so they equal the fields of the
// shifted count moved by whole 28-year periods (10227 days: whole weeks, whole leap cycles).
// The seconds field minus the zone stays a 32-bit number for every zone listed.
TEST_F(TopBitOracleTest, FarZonesCarryAcrossDecades) {
    constexpr std::int64_t kPeriod = std::int64_t{10227} * 86400;
    const std::int32_t kFarZones[] = {2147483647,  -2147483588,     1000000000,
                                      -1000000000, 86400 * 400 + 7, -86400 * 400 - 7};
    // Counts on the edge path: the first days after the epoch and the top-bit range.
    const std::int64_t kCounts[] = {0,          59,         86399,      259200,    2147224447,
                                    2147483647, 2147483648, 3000000000, 4294967295};
    for (std::int32_t zone : kFarZones) {
        use(zone, 0, -3600);
        for (std::int64_t count : kCounts) {
            std::int64_t local = count - zone;
            // Into the count range by whole periods, remembering how many years that moved.
            int years = 0;
            while (local < 0) local += kPeriod, years -= 28;
            while (local > 4294967295) local -= kPeriod, years += 28;
            zel::tm expected{};
            const zel::time_t shifted = civil::count(local);
            zel::gmtime_r(&shifted, &expected);
            expected.tm_year += years;
            zel::tm r{};
            const zel::time_t ours = civil::count(count);
            ASSERT_EQ(zel::localtime_r(&ours, &r), 0);
            ASSERT_TRUE(civil::sameRecord(r, expected))
                << "count " << count << " zone " << zone << ": " << civil::show(r) << " expected "
                << civil::show(expected);
        }
    }
}
