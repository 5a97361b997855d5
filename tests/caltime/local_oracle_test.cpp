// localtime_r and mktime for every hour from 1970 to 2037, against the host C library given the
// same zone as a POSIX TZ rule. The host's names stay global (::tm, ::mktime), ours in zel::.
//
// Where this system documents another answer than the host gives, the host is asked the
// equivalent question instead of skipping the case:
// - mktime with tm_isdst -1 in the spring gap and the autumn overlap: the host reads a skipped
//   hour as standard time and a repeated hour as daylight time; this system does the opposite,
//   so the host is asked with the flag that this system chooses.
// - mktime with a positive tm_isdst in a zone without the rule: this system still reads daylight
//   time; the host's standard reading plus the bias is the expected count.
// Skipped: only the fields of counts before 1970 (the first hours of 1970 east of UTC), which
// this system reads as 2106; their counts are still compared. Counts past 2038-01-19 03:14:07
// are not compared with the host (see the shifted-fields comparison instead).
// A positive tm_isdst outside the window and 0 inside it need nothing: the host agrees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "caltime/time.h"
#include "civil.h"
#include "zone_fixture.h"

namespace {

struct Zone {
    const char* name;
    std::int32_t timezone;
    std::int32_t daylight;
    std::int32_t dstbias;
    // POSIX offsets count west of UTC like _timezone; the end hour is in daylight time, which
    // is the rule's 02:00 + _dstbias in standard time.
    const char* posix;
};

const Zone kZones[] = {
    {"West5", 18000, 1, -3600, "XST5XDT,M3.5.0/2,M10.5.0/2"},
    {"Utc", 0, 1, -3600, "XST0XDT,M3.5.0/2,M10.5.0/2"},
    {"East5h30", -19800, 1, -3600, "XST-5:30XDT,M3.5.0/2,M10.5.0/2"},
    {"East12", -43200, 1, -3600, "XST-12XDT,M3.5.0/2,M10.5.0/2"},
    {"West12", 43200, 1, -3600, "XST12XDT,M3.5.0/2,M10.5.0/2"},
    {"West5TwoHourBias", 18000, 1, -7200, "XST5XDT3,M3.5.0/2,M10.5.0/2"},
    {"West5RuleOff", 18000, 0, -3600, "XST5"},
};

void PrintTo(const Zone& zone, std::ostream* os) { *os << zone.name; }

class HostOracleTest : public ZoneTest, public testing::WithParamInterface<Zone> {
protected:
    void SetUp() override {
        ZoneTest::SetUp();
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        setenv("TZ", GetParam().posix, 1);
        ::tzset();
        use(GetParam().timezone, GetParam().daylight, GetParam().dstbias);
    }

    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        ::tzset();
        ZoneTest::TearDown();
    }

private:
    std::optional<std::string> savedTz_;
};

::tm hostLocal(std::int64_t count) {
    const auto t = static_cast<::time_t>(count);
    ::tm r{};
    ::localtime_r(&t, &r);
    return r;
}

bool sameFields(const zel::tm& ours, const ::tm& host) {
    return ours.tm_sec == host.tm_sec && ours.tm_min == host.tm_min &&
           ours.tm_hour == host.tm_hour && ours.tm_mday == host.tm_mday &&
           ours.tm_mon == host.tm_mon && ours.tm_year == host.tm_year &&
           ours.tm_wday == host.tm_wday && ours.tm_yday == host.tm_yday &&
           ours.tm_isdst == (host.tm_isdst > 0 ? 1 : 0);
}

constexpr std::int64_t kLargestSigned = 2147483647;

TEST_P(HostOracleTest, LocaltimeOfEveryHour) {
    // Each hour, the second before it and the half hour, where the transitions of a zone with a
    // half-hour offset fall.
    constexpr std::int64_t kOffsets[] = {-1, 0, 1799, 1800};
    for (std::int64_t hour = 0; hour * 3600 <= kLargestSigned; ++hour) {
        for (std::int64_t offset : kOffsets) {
            const std::int64_t count = hour * 3600 + offset;
            if (count < 0 || count > kLargestSigned) continue;
            const auto ours = static_cast<zel::time_t>(count);
            zel::tm r{};
            ASSERT_EQ(zel::localtime_r(&ours, &r), 0);
            const ::tm host = hostLocal(count);
            ASSERT_TRUE(sameFields(r, host))
                << "count " << count << ": " << civil::show(r) << " host " << civil::show(host);
        }
    }
    zel::tm r{};
    const zel::time_t largest = 2147483647;
    zel::localtime_r(&largest, &r);
    EXPECT_TRUE(sameFields(r, hostLocal(kLargestSigned)));
}

// How the host reads a local wall time: once, never (spring gap) or twice (autumn overlap).
enum class WallTime { Unique, Skipped, Repeated };

WallTime classify(const ::tm& wall) {
    int readings = 0;
    for (int isdst : {0, 1}) {
        ::tm t = wall;
        t.tm_isdst = isdst;
        const ::tm back = hostLocal(::mktime(&t));
        if (back.tm_hour == wall.tm_hour && back.tm_min == wall.tm_min && back.tm_isdst == isdst) {
            ++readings;
        }
    }
    if (readings == 0) return WallTime::Skipped;
    return readings == 2 ? WallTime::Repeated : WallTime::Unique;
}

// The host's answer for a wall time and flag, translated to this system's documented choices.
std::int64_t hostMktime(const ::tm& wall, int isdst, const Zone& zone) {
    ::tm t = wall;
    t.tm_isdst = isdst;
    if (zone.daylight == 0) {
        // A positive flag reads daylight time even without a rule. (The host happens to shift by
        // an hour as well, but only after a slow search for a daylight offset the zone lacks.)
        t.tm_isdst = 0;
        return ::mktime(&t) + (isdst > 0 ? zone.dstbias : 0);
    }
    if (isdst < 0) {
        // The host resolves these hours its own way; this system reads a skipped hour as
        // daylight time (it comes out an hour earlier) and a repeated hour as standard time.
        switch (classify(wall)) {
        case WallTime::Skipped:
            t.tm_isdst = 1;
            break;
        case WallTime::Repeated:
            t.tm_isdst = 0;
            break;
        case WallTime::Unique:
            break;
        }
    }
    return ::mktime(&t);
}

class MktimeOracleTest : public HostOracleTest {
protected:
    // Every local hour of 1970..2037 with minutes and seconds that vary from day to day.
    void checkEveryHour(int isdst) {
        civil::Moment day{1970, 1, 1, 0, 0, 0};
        for (int dayIndex = 0; day.year <= 2037; ++dayIndex) {
            for (int hour = 0; hour < 24; ++hour) {
                const civil::Moment wall{day.year,
                                         day.mon,
                                         day.mday,
                                         hour,
                                         (hour * 7 + dayIndex) % 60,
                                         dayIndex % 60};
                ::tm host{};
                host.tm_year = wall.year - 1900;
                host.tm_mon = wall.mon - 1;
                host.tm_mday = wall.mday;
                host.tm_hour = wall.hour;
                host.tm_min = wall.min;
                host.tm_sec = wall.sec;
                const std::int64_t expected = hostMktime(host, isdst, GetParam());

                zel::tm r = civil::record(wall, isdst);
                const zel::time_t ours = zel::mktime(&r);
                ASSERT_EQ(ours, expected) << civil::show(host) << " isdst " << isdst;
                // A count before 1970 reads as 2106 here: only the count is comparable.
                if (expected < 0) continue;
                const ::tm hostFields = hostLocal(expected);
                ASSERT_TRUE(sameFields(r, hostFields))
                    << civil::show(host) << " isdst " << isdst << ": " << civil::show(r) << " host "
                    << civil::show(hostFields);
            }
            if (++day.mday > civil::monthLength(day.year, day.mon)) {
                day.mday = 1;
                if (++day.mon > 12) {
                    day.mon = 1;
                    ++day.year;
                }
            }
        }
    }
};

TEST_P(MktimeOracleTest, UndeterminedDaylightSaving) { checkEveryHour(-1); }
TEST_P(MktimeOracleTest, StandardTime) { checkEveryHour(0); }
TEST_P(MktimeOracleTest, DaylightTime) { checkEveryHour(1); }

std::string zoneName(const testing::TestParamInfo<Zone>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Zones, HostOracleTest, testing::ValuesIn(kZones), zoneName);
INSTANTIATE_TEST_SUITE_P(Zones, MktimeOracleTest, testing::ValuesIn(kZones), zoneName);

}  // namespace
