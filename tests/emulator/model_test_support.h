// What the model tests share: a clock at the main oscillator's rate, register accesses that
// must not be refused, and a bus that records what a controller put on it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/virtual_clock.h"
#include "emulator/i2c/i2c_bus.h"
#include "emulator/peripherals/peripheral.h"

namespace model_test {

using namespace sim::emu;

// Ticks per MCK cycle at 18.432 MHz.
inline constexpr std::uint64_t kMck = VirtualClock::kMainClockTicks;

inline void runMainClock(VirtualClock& clock) { clock.setClocks(kMck, kMck); }
inline void advanceMck(VirtualClock& clock, std::uint64_t cycles) {
    clock.advance(cycles * clock.ticksPerMck());
}

inline std::uint32_t mustRead(Peripheral& model, std::uint32_t offset) {
    const Reply reply = model.read(offset);
    EXPECT_EQ(reply.fault, "") << model.name() << " + " << offset;
    return reply.value;
}

inline void mustWrite(Peripheral& model, std::uint32_t offset, std::uint32_t value) {
    const Reply reply = model.write(offset, value);
    EXPECT_EQ(reply.fault, "") << model.name() << " + " << offset;
}

// A bus that records what the controller put on the wires; slaves at the given addresses.
class RecordingBus final : public I2cBus {
public:
    void advanceTo(std::uint64_t) override {}
    bool start(std::uint8_t address, bool read) override {
        log.push_back(std::string(read ? "R" : "W") + std::to_string(address));
        return address == present;
    }
    bool write(std::uint8_t byte) override {
        log.push_back("w" + std::to_string(byte));
        return true;
    }
    std::uint8_t read() override {
        log.push_back("r");
        return next++;
    }
    void stop() override { log.push_back("P"); }

    std::uint8_t present = 0x51;
    std::uint8_t next = 0x10;
    std::vector<std::string> log;
};

}  // namespace model_test
