// Counts with the top bit set (2038 to 2106) lie beyond the host library's comparison: there the
// shifted UTC fields must agree with shifting the count itself, with the daylight-saving
// decision taken on the UTC fields.
#include <gtest/gtest.h>

#include <cstdint>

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
