// For the work of a display pass only: clockview's start-up and its 500 ms sleeps, with nothing
// done between them. What this image executes per sleep is the idle thread's share of a pass.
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
    for (;;) ZelSleep(500);
}

}  // namespace zel::app
