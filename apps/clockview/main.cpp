// clockview: shows the clock chip's UTC time on one console line, rewritten twice a second.
#include "clockview/rfc1123.h"
#include "kit/app.h"
#include "kit/device.h"
#include "kit/i2c.h"
#include "kit/stdio.h"
#include "kit/timer.h"
#include "rtc/pcf85xx.h"

namespace zel::app {

void main() {
    ZelRegisterDevice(&devDebug, 0, 0);
    freopen("dbgu", "w", stdout);
    if (ZelRegisterI2cSlave(static_cast<I2cSlave*>(rtcI2cPcf85xx.control), &i2cBus0At91) == 0) {
        ZelRegisterRtc(&rtcI2cPcf85xx);
    }
    puts("\n=*= Real-time clock reader =*=");

    for (;;) {
        const time_t now = time(nullptr);
        printf("\r%s   ", Rfc1123TimeString(gmtime(&now)));
        ZelSleep(500);
    }
}

}  // namespace zel::app
