// Tests that change the zone settings: each starts from the settings it found and a window cache
// that will be computed afresh, and gives both back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "caltime/time.h"

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = {zel::_timezone, zel::_daylight, zel::_dstbias};
        forgetWindow();
    }

    void TearDown() override { use(saved_.timezone, saved_.daylight, saved_.dstbias); }

    // The window is cached by year alone: a new bias shows only once another year was tested.
    static void use(std::int32_t timezone, std::int32_t daylight, std::int32_t dstbias) {
        zel::_timezone = timezone;
        zel::_daylight = daylight;
        zel::_dstbias = dstbias;
        forgetWindow();
    }

    // Makes the window cache hold a year that no test uses.
    static void forgetWindow() {
        const std::int32_t daylight = zel::_daylight;
        zel::_daylight = 1;
        zel::tm far{};
        far.tm_year = 300;
        zel::_isindst(&far);
        zel::_daylight = daylight;
    }

private:
    struct Settings {
        std::int32_t timezone;
        std::int32_t daylight;
        std::int32_t dstbias;
    };
    Settings saved_{};
};
