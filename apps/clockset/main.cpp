// clockset: asks the operator for the time zone, the date and the time of day, each offered as
// an editable default, checks the answers and sets the clock chip to the UTC moment.
#include <cstdint>

#include "caltime/time.h"
#include "edline/edline.h"
#include "kit/app.h"
#include "kit/device.h"
#include "kit/i2c.h"
#include "kit/quotient.h"
#include "kit/stdio.h"
#include "kit/timer.h"
#include "rtc/pcf85xx.h"

namespace zel::app {

namespace {

constexpr std::int32_t kLineSize = 80;

LineEditor* edline = nullptr;
char edbuff[kLineSize];

// Shows the default held in edbuff behind the prompt and lets the operator edit it.
void ask(const char* prompt) {
    printf("%s", prompt);
    EdLineRead(edline, edbuff, kLineSize);
}

const char* firstNonBlank(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// The zone question; a refused answer keeps _timezone. Out of line, so that its locals do not
// add to the frame that the clock setting runs below.
[[gnu::noinline]] void askTimeZone() {
    const bool east = _timezone < 0;
    const std::uint32_t magnitude =
        east ? 0u - static_cast<std::uint32_t>(_timezone) : static_cast<std::uint32_t>(_timezone);
    long hours = static_cast<long>(quotient<3600>(magnitude));
    long minutes = static_cast<long>(remainder<60>(quotient<60>(magnitude)));
    sprintf(edbuff, "%c%02ld:%02ld", east ? '-' : '+', hours, minutes);
    ask("Enter time zone in format HH:MM    : ");

    bool negative = east;
    // The sign written before the hours belongs to the whole offset, "-00:30" included.
    if (sscanf(edbuff, "%ld:%ld", &hours, &minutes) >= 1) negative = *firstNonBlank(edbuff) == '-';
    if (hours < -12 || hours > 12) {
        printf("\nBad hours: %ld is not within range -12..+12\n", hours);
        return;
    }
    if (minutes < 0 || minutes > 59) {
        printf("\nBad minutes: %ld is not within range 0..59\n", minutes);
        return;
    }
    const long offset = ((hours < 0 ? -hours : hours) * 60 + minutes) * 60;
    _timezone = static_cast<std::int32_t>(negative ? -offset : offset);
}

// A value of an answer and its accepted range, both ends included.
struct Field {
    const char* name;
    int low;
    int high;
};

constexpr Field kDateFields[3] = {{"year", 1970, 2038}, {"month", 1, 12}, {"day", 1, 31}};
constexpr Field kTimeFields[3] = {{"hour", 0, 23}, {"minute", 0, 59}, {"second", 0, 59}};

// Reports the first value outside its range; true when every value is within.
bool withinRanges(const Field (&fields)[3], const int (&values)[3]) {
    for (int i = 0; i < 3; ++i) {
        if (values[i] < fields[i].low || values[i] > fields[i].high) {
            printf("Bad %s: %d is not within range %d..%d\n", fields[i].name, values[i],
                   fields[i].low, fields[i].high);
            return false;
        }
    }
    return true;
}

// The answers as entered: year, month, day, then hour, minute, second.
struct Answers {
    int date[3];
    int clock[3];
};

// The date and time questions fill `answers` and `local`; false when an answer was refused. An
// answer that cannot be read, wholly or in part, keeps the defaults it does not supply.
bool askDateAndTime(struct tm& local, Answers& answers) {
    int(&date)[3] = answers.date;
    date[0] = local.tm_year + 1900;
    date[1] = local.tm_mon + 1;
    date[2] = local.tm_mday;
    sprintf(edbuff, "%04d/%02d/%02d", date[0], date[1], date[2]);
    ask("Enter date, use format YYYY/MM/DD  : ");
    sscanf(edbuff, "%d/%d/%d", &date[0], &date[1], &date[2]);
    if (!withinRanges(kDateFields, date)) return false;
    local.tm_year = date[0] - 1900;
    local.tm_mon = date[1] - 1;
    local.tm_mday = date[2];

    int(&clock)[3] = answers.clock;
    clock[0] = local.tm_hour;
    clock[1] = local.tm_min;
    clock[2] = local.tm_sec;
    sprintf(edbuff, "%02d:%02d:%02d", clock[0], clock[1], clock[2]);
    ask("Enter time, use 24h format HH:MM:SS: ");
    sscanf(edbuff, "%d:%d:%d", &clock[0], &clock[1], &clock[2]);
    if (!withinRanges(kTimeFields, clock)) return false;
    local.tm_hour = clock[0];
    local.tm_min = clock[1];
    local.tm_sec = clock[2];
    local.tm_isdst = -1;
    return true;
}

// Sets the clock from the answers, unless their moment lies outside what the clock can hold.
// mktime normalises `local`; the refusal shows the answers as entered.
void setClock(struct tm& local, const Answers& entered) {
    time_t moment = mktime(&local);
    if (moment < 0) {
        printf(
            "Bad time: %04d/%02d/%02d %02d:%02d:%02d is not within range "
            "1970/01/01 00:00:00..2038/01/19 03:14:07 UTC\n",
            entered.date[0], entered.date[1], entered.date[2], entered.clock[0], entered.clock[1],
            entered.clock[2]);
        return;
    }
    stime(&moment);
}

void dialogue() {
    askTimeZone();
    time_t now = 0;
    time(&now);
    struct tm local = *localtime(&now);
    Answers answers;
    if (askDateAndTime(local, answers)) setClock(local, answers);
}

}  // namespace

void main() {
    ZelRegisterDevice(&devDebug, 0, 0);
    freopen("dbgu", "w", stdout);
    freopen("dbgu", "r", stdin);
    if (ZelRegisterI2cSlave(static_cast<I2cSlave*>(rtcI2cPcf85xx.control), &i2cBus0At91) == 0) {
        ZelRegisterRtc(&rtcI2cPcf85xx);
    }
    puts("\n=*= Real-time clock writer =*=");

    edline = EdLineOpen(EdLineModeEcho);
    if (edline != nullptr) dialogue();

    puts("\n=*= Done =*=");
    for (;;) ZelIdle();  // another setting needs a reset
}

}  // namespace zel::app
