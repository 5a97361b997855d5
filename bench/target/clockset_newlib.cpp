// For the footprint comparison only: clockset as it would be written with newlib-nano's
// formatted input and output and its local-time conversions (the zone given to them as a TZ
// rule) in place of the kit's and caltime's. Same start-up, line editor, chip driver and clock
// service, same dialogue; standard output is unbuffered.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "edline/edline.h"
#include "kit/app.h"
#include "kit/device.h"
#include "kit/i2c.h"
#include "kit/timer.h"
#include "kit_streams.h"
#include "rtc/pcf85xx.h"

namespace {

constexpr int kLineSize = 80;

zel::LineEditor* edline = nullptr;
char edbuff[kLineSize];
// Positive is west and negative east, so 18000 is five hours west; a refused zone answer leaves it
// unchanged.
long zone_west = 18000;  // seconds west of UTC

void ask(const char* prompt) {
    std::printf("%s", prompt);
    zel::EdLineRead(edline, edbuff, kLineSize);
}

const char* firstNonBlank(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// The zone and the fixed daylight-saving rule, as newlib reads them.
void applyZone() {
    char rule[48];
    // A TZ rule also counts west as positive, so the sign carries over: 18000 gives STD+05:00DST
    // and -19800 gives STD-05:30DST.
    const long magnitude = zone_west < 0 ? -zone_west : zone_west;
    std::snprintf(rule, sizeof rule, "STD%c%02ld:%02ldDST,M3.5.0/2,M10.5.0/2",
                  zone_west < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    setenv("TZ", rule, 1);
    tzset();
}

void askTimeZone() {
    const bool east = zone_west < 0;
    const long magnitude = east ? -zone_west : zone_west;
    long hours = magnitude / 3600;
    long minutes = magnitude / 60 % 60;
    std::sprintf(edbuff, "%c%02ld:%02ld", east ? '-' : '+', hours, minutes);
    ask("Enter time zone in format HH:MM    : ");

    bool negative = east;
    // The sign is taken from the text, since "-00:30" parses to hours of 0 and would lose it. An
    // answer with no readable hours keeps the default's sign.
    if (std::sscanf(edbuff, "%ld:%ld", &hours, &minutes) >= 1) {
        negative = *firstNonBlank(edbuff) == '-';
    }
    if (hours < -12 || hours > 12) {
        std::printf("\nBad hours: %ld is not within range -12..+12\n", hours);
        return;
    }
    if (minutes < 0 || minutes > 59) {
        std::printf("\nBad minutes: %ld is not within range 0..59\n", minutes);
        return;
    }
    // The sign applies to the whole offset, not the hours alone: "-05:30" gives (5 * 60 + 30) * 60
    // = 19800, stored as -19800.
    const long offset = ((hours < 0 ? -hours : hours) * 60 + minutes) * 60;
    zone_west = negative ? -offset : offset;
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

bool askDateAndTime(::tm& local) {
    int year = local.tm_year + 1900;
    int month = local.tm_mon + 1;
    int day = local.tm_mday;
    std::sprintf(edbuff, "%04d/%02d/%02d", year, month, day);
    ask("Enter date, use format YYYY/MM/DD  : ");
    // Fields that are not read keep their defaults: "2024/5" leaves the day as it was.
    std::sscanf(edbuff, "%d/%d/%d", &year, &month, &day);
    if (!inRange(year, 1970, 2038)) {
        std::printf("Bad year: %d is not within range 1970..2038\n", year);
        return false;
    }
    if (!inRange(month, 1, 12)) {
        std::printf("Bad month: %d is not within range 1..12\n", month);
        return false;
    }
    // One range serves every month; mktime later carries excess days over, so 2024/02/31 becomes 2
    // March.
    if (!inRange(day, 1, 31)) {
        std::printf("Bad day: %d is not within range 1..31\n", day);
        return false;
    }
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;

    int hour = local.tm_hour;
    int minute = local.tm_min;
    int second = local.tm_sec;
    std::sprintf(edbuff, "%02d:%02d:%02d", hour, minute, second);
    ask("Enter time, use 24h format HH:MM:SS: ");
    std::sscanf(edbuff, "%d:%d:%d", &hour, &minute, &second);
    if (!inRange(hour, 0, 23)) {
        std::printf("Bad hour: %d is not within range 0..23\n", hour);
        return false;
    }
    if (!inRange(minute, 0, 59)) {
        std::printf("Bad minute: %d is not within range 0..59\n", minute);
        return false;
    }
    if (!inRange(second, 0, 59)) {
        std::printf("Bad second: %d is not within range 0..59\n", second);
        return false;
    }
    local.tm_sec = second;
    local.tm_min = minute;
    local.tm_hour = hour;
    // The flag from localtime describes the present moment, not the one entered; -1 makes mktime
    // work out daylight saving from the zone rule.
    local.tm_isdst = -1;
    return true;
}

void setClock(::tm& local) {
    // mktime normalises its record in place, so the refusal message needs this copy.
    const ::tm entered = local;
    const ::time_t moment = std::mktime(&local);
    // Dates in 1970 or 2038 can pass the field checks and still fall outside: 1970/01/01 00:00:00
    // one hour east of UTC gives -3600. The upper bound is the largest signed 32-bit count, tested
    // before the cast below.
    if (moment < 0 || moment > 0x7FFFFFFF) {
        std::printf(
            "Bad time: %04d/%02d/%02d %02d:%02d:%02d is not within range "
            "1970/01/01 00:00:00..2038/01/19 03:14:07 UTC\n",
            entered.tm_year + 1900, entered.tm_mon + 1, entered.tm_mday, entered.tm_hour,
            entered.tm_min, entered.tm_sec);
        return;
    }
    const auto count = static_cast<zel::time_t>(moment);
    zel::stime(&count);
}

void dialogue() {
    askTimeZone();
    // Needed even after a refused zone answer, and before localtime and mktime, which both use
    // this rule.
    applyZone();
    const ::time_t now = zel::time(nullptr);
    ::tm local = *std::localtime(&now);
    if (askDateAndTime(local)) setClock(local);
}

}  // namespace

namespace zel::app {

void main() {
    ZelRegisterDevice(&devDebug, 0, 0);
    // Prompts end without a line feed, so buffered output could still be waiting when the line
    // editor starts reading.
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // newlib's
    bench::bindKitStreams();
    if (ZelRegisterI2cSlave(static_cast<I2cSlave*>(rtcI2cPcf85xx.control), &i2cBus0At91) == 0) {
        ZelRegisterRtc(&rtcI2cPcf85xx);
    }
    std::puts("\n=*= Real-time clock writer =*=");

    edline = EdLineOpen(EdLineModeEcho);
    // Without an editor no question can be asked, so the clock is left alone.
    if (edline != nullptr) dialogue();

    std::puts("\n=*= Done =*=");
    for (;;) ZelIdle();
}

}  // namespace zel::app
