// Clock settings driven through clockset's console and then read back by clockview: one table
// for the host board's terminal tests and for the firmware images in the board emulator.
#pragma once

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace scenarios {

struct UtcFields {
    unsigned year, month, day, hour, minute, second, weekday;
};

struct Setting {
    const char* zone;  // empty: accept the offered zone
    const char* date;
    const char* time;
    UtcFields utc;            // what the chip holds afterwards
    const char* shown;        // clockview's date text for it
    const char* secondLater;  // what the next start may show when a second passed meanwhile
};

// Each starts from a chip at 2010-05-05 05:05:05 UTC, whose offered zone is +05:00.
inline const Setting kSettings[] = {
    {"+00:00",
     "2021/01/15",
     "10:20:30",
     {2021, 1, 15, 10, 20, 30, 5},
     "Fri, 15 Jan 2021 10:20:30",
     "Fri, 15 Jan 2021 10:20:31"},
    // The offered zone +05:00, and July is daylight saving time: UTC = local + 5 h - 1 h.
    {"",
     "2022/07/04",
     "08:09:00",
     {2022, 7, 4, 12, 9, 0, 1},
     "Mon, 04 Jul 2022 12:09:00",
     "Mon, 04 Jul 2022 12:09:01"},
    {"-05:30",
     "2030/12/31",
     "23:59:59",
     {2030, 12, 31, 18, 29, 59, 2},
     "Tue, 31 Dec 2030 18:29:59",
     "Tue, 31 Dec 2030 18:30:00"},
    // The last second with the century flag clear.
    {"+00:00",
     "1999/12/31",
     "23:59:59",
     {1999, 12, 31, 23, 59, 59, 5},
     "Fri, 31 Dec 1999 23:59:59",
     "Sat, 01 Jan 2000 00:00:00"},
};

inline const UtcFields kStartingChip = {2010, 5, 5, 5, 5, 5, 3};

// What clockview may show of a setting when a run starts after `passed` of wall time since the
// setting was made: the chip counts on meanwhile, whole seconds, plus the one the divider may be
// into. Entry 0 is the setting itself. The host's calendar serves as the oracle here.
inline std::vector<std::string> shownWithin(const Setting& s,
                                            std::chrono::duration<double> passed) {
    std::tm fields{};
    fields.tm_year = static_cast<int>(s.utc.year) - 1900;
    fields.tm_mon = static_cast<int>(s.utc.month) - 1;
    fields.tm_mday = static_cast<int>(s.utc.day);
    fields.tm_hour = static_cast<int>(s.utc.hour);
    fields.tm_min = static_cast<int>(s.utc.minute);
    fields.tm_sec = static_cast<int>(s.utc.second);
    const std::time_t set = ::timegm(&fields);
    const auto latest = static_cast<long>(std::ceil(passed.count())) + 1;
    std::vector<std::string> texts;
    for (long k = 0; k <= latest; ++k) {
        const std::time_t moment = set + k;
        std::tm shown{};
        ::gmtime_r(&moment, &shown);
        char text[32];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S", &shown);
        texts.emplace_back(text);
    }
    return texts;
}

// Typing over an offered default: erase it, type the answer, Enter.
inline std::string typedOver(const std::string& text) {
    return std::string(12, '\b') + text + "\r";
}

inline std::string zoneKeys(const Setting& s) { return *s.zone != 0 ? typedOver(s.zone) : "\r"; }

// A case by its answers (an empty zone accepts the offered one).
inline void PrintTo(const Setting& s, std::ostream* os) {
    *os << '"' << s.zone << "\" " << s.date << ' ' << s.time;
}

inline std::string nameOf(const ::testing::TestParamInfo<Setting>& info) {
    std::string name = std::string("utc_") + info.param.shown;
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    return name;
}

}  // namespace scenarios
