// For the footprint comparison only: clockview as it would be written with newlib-nano's
// formatted output and gmtime in place of the kit's and caltime's. Same start-up, same chip
// driver and clock service, same console bytes; standard output is unbuffered, as the
// display line (which never ends in a line feed) needs.
#include <cstdio>
#include <ctime>

#include "kit/app.h"
#include "kit/device.h"
#include "kit/i2c.h"
#include "kit/timer.h"
#include "rtc/pcf85xx.h"

namespace {

const char* const wkdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char rfc1123_buf[32];

const char* nameOf(const char* const* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "???";
}

char* rfc1123TimeString(const ::tm* time) {
    std::snprintf(rfc1123_buf, sizeof rfc1123_buf, "%s, %02d %s %04d %02d:%02d:%02d",
                  nameOf(wkdays, 7, time->tm_wday), time->tm_mday, nameOf(months, 12, time->tm_mon),
                  time->tm_year + 1900, time->tm_hour, time->tm_min, time->tm_sec);
    return rfc1123_buf;
}

}  // namespace

namespace zel::app {

void main() {
    ZelRegisterDevice(&devDebug, 0, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (ZelRegisterI2cSlave(static_cast<I2cSlave*>(rtcI2cPcf85xx.control), &i2cBus0At91) == 0) {
        ZelRegisterRtc(&rtcI2cPcf85xx);
    }
    std::puts("\n=*= Real-time clock reader =*=");

    for (;;) {
        const ::time_t now = zel::time(nullptr);
        std::printf("\r%s   ", rfc1123TimeString(std::gmtime(&now)));
        ZelSleep(500);
    }
}

}  // namespace zel::app
