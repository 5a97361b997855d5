// A fresh board with no clock driver and the system time counting from 0.
#pragma once

#include <gtest/gtest.h>

#include "rtc/pcf85xx.h"
#include "rtc/rtc.h"
#include "support/power_on.h"
#include "support/test_board.h"

class RtcTest : public ::testing::Test {
protected:
    void SetUp() override {
        testboard::powerOn();
        ASSERT_EQ(zel::ZelRegisterI2cSlave(slave(), &zel::i2cBus0At91), 0);
    }

    static zel::I2cSlave* slave() {
        return static_cast<zel::I2cSlave*>(zel::rtcI2cPcf85xx.control);
    }
};
