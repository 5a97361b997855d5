// The test board with the clock chip model on its bus, and faults switched on at chosen moments
// of a program's run. The moments are found through the console device, the one seam that both
// programs pass at the right times: clockview prints its banner before its first reading and a
// carriage return after each reading; clockset reads an Enter key before each of its bus uses.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "caltime/time.h"
#include "kit/app.h"
#include "kit/device.h"
#include "kit/i2c.h"
#include "rtc/pcf85xx.h"
#include "rtc/rtc.h"
#include "support/chip_bus.h"
#include "support/console_texts.h"
#include "support/power_on.h"
#include "support/test_board.h"

namespace faults {

using Registers = sim::Pcf8563::Registers;

enum class Fault {
    None,
    NoAnswer,  // the chip gives no acknowledge: nothing read, writes lost
    SixBytes,  // a read hands over at most six bytes
    BusHeld,   // someone else holds the bus for longer than the bus time-out
    NoHeap,    // the heap has nothing left
};

inline const char* nameOf(Fault fault) {
    switch (fault) {
    case Fault::None:
        return "none";
    case Fault::NoAnswer:
        return "no acknowledge";
    case Fault::SixBytes:
        return "six-byte read";
    case Fault::BusHeld:
        return "bus held";
    case Fault::NoHeap:
        return "heap exhausted";
    }
    return "?";
}

// The display loop sleeps this long after each pass, which is 29 characters long: a carriage
// return, the date and three blanks.
inline constexpr std::uint32_t kPassSleepMs = 500;
inline constexpr std::size_t kPassLength = 29;

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        current = this;
        original = zel::devDebug.ops;
        seam = {nullptr, seamGetChar, seamPutChar};
        zel::devDebug.ops = &seam;
        freshStart();
    }

    void TearDown() override {
        bus.reset();
        apply(Fault::None);
        zel::devDebug.ops = original;
        current = nullptr;
        zel::_timezone = testboard::kStartZone;
    }

    // A board as after a reset, for the statics too that outlive one run of main; no chip.
    void freshStart() {
        bus.reset();
        testboard::powerOn();
        lineFeeds_ = 0;
        passes_ = 0;
        enters_ = 0;
    }

    // The chip model on bus 0, holding these registers (it does not count by itself).
    testboard::ChipOnBus& chip(const Registers& registers) {
        bus.emplace(registers);
        return *bus;
    }

    // Only one fault at a time: each replaces the one before.
    void apply(Fault fault) {
        if (bus) {
            bus->setAnswering(fault != Fault::NoAnswer);
            bus->limitReceived(fault == Fault::SixBytes ? std::optional<std::uint32_t>(6)
                                                        : std::nullopt);
        }
        zel::i2cBus0At91.held = fault == Fault::BusHeld;
        testboard::setHeapLimit(fault == Fault::NoHeap ? 0 : SIZE_MAX);
    }

    // clockview for as many passes as there are faults; fault k is in force for the reading
    // of pass k. Answers the output after the banner, and the uptime (whole seconds) that
    // each pass's reading saw.
    std::string display(const std::vector<Fault>& plan, std::vector<std::uint32_t>& uptimes);

    // clockset with these keys; fault k is switched on when the program takes its k-th
    // Enter key (the zone's Enter comes before the reading, the time's before the write).
    std::string dialogue(const std::string& keys, const std::vector<Fault>& atEnter);

    // The system time as time() gives it while no chip answers.
    zel::time_t systemTime() {
        if (bus) bus->setAnswering(false);
        return zel::time(nullptr);
    }

    std::optional<testboard::ChipOnBus> bus;

private:
    static int seamGetChar(zel::Device* device);
    static int seamPutChar(zel::Device* device, int ch);

    static inline FaultTest* current = nullptr;
    static inline const zel::DeviceOps* original = nullptr;
    static inline zel::DeviceOps seam{};

    enum class Program { Display, Dialogue } program_ = Program::Display;
    std::vector<Fault> plan_;
    std::vector<std::uint32_t>* uptimes_ = nullptr;
    int lineFeeds_ = 0;
    std::size_t passes_ = 0;
    std::size_t passChars_ = 0;
    std::size_t enters_ = 0;
};

inline int FaultTest::seamGetChar(zel::Device* device) {
    const int ch = original->getChar(device);
    FaultTest& t = *current;
    if (t.program_ == Program::Dialogue && ch == '\n') {
        if (t.enters_ < t.plan_.size()) t.apply(t.plan_[t.enters_]);
        ++t.enters_;
    }
    return ch;
}

inline int FaultTest::seamPutChar(zel::Device* device, int ch) {
    FaultTest& t = *current;
    if (t.program_ != Program::Display) return original->putChar(device, ch);
    // The banner's closing line feed comes just before the first reading; each pass's
    // carriage return comes after its reading, and the pass's sleep after its text.
    std::optional<std::uint32_t> nextReadingMs;
    if (ch == '\n' && ++t.lineFeeds_ == 2) nextReadingMs = testboard::milliseconds();
    if (ch == '\r') {
        ++t.passes_;
        t.passChars_ = 0;
        if (t.passes_ < t.plan_.size()) {
            nextReadingMs = testboard::milliseconds() + kPassSleepMs;
        }
    }
    if (nextReadingMs) {
        t.apply(t.plan_[t.passes_]);
        t.uptimes_->push_back(*nextReadingMs / 1000u);
    }
    const int result = original->putChar(device, ch);
    if (t.passes_ == t.plan_.size() && ++t.passChars_ == kPassLength) throw testboard::Halted{};
    return result;
}

inline std::string FaultTest::display(const std::vector<Fault>& plan,
                                      std::vector<std::uint32_t>& uptimes) {
    program_ = Program::Display;
    plan_ = plan;
    lineFeeds_ = 0;
    passes_ = 0;
    uptimes_ = &uptimes;
    EXPECT_THROW(zel::app::main(), testboard::Halted);
    apply(Fault::None);
    const std::string out = testboard::takeConsoleOutput();
    const std::string& banner = texts::kReaderBanner;
    EXPECT_EQ(out.substr(0, banner.size()), banner);
    return out.substr(banner.size());
}

inline std::string FaultTest::dialogue(const std::string& keys, const std::vector<Fault>& atEnter) {
    program_ = Program::Dialogue;
    plan_ = atEnter;
    enters_ = 0;
    testboard::setConsoleInput(keys);
    EXPECT_THROW(zel::app::main(), testboard::Halted);
    apply(Fault::None);
    return testboard::takeConsoleOutput();
}

}  // namespace faults
