// Faults of the I2C bus, put between the controller and the slaves for one run: a byte that the
// slave does not acknowledge, a slave that stretches the clock, a slave stuck in the middle of a
// byte that holds SDA low. Bytes are counted over the run from 1: every address byte (repeated
// starts included), every byte written and every byte read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/i2c/i2c_bus.h"

namespace sim::emu {

struct I2cFault {
    enum class Kind {
        NackAt,   // the slave does not acknowledge byte `at` (or the first it acknowledges after)
        Stretch,  // the slave holds SCL low for `microseconds` in byte `at`
        SdaLow,   // the slave holds SDA low until nine clocks with SDA released free it: from
                  // power-on (`at` 0) or from the STOP that ends the transfer of byte `at`
    };
    Kind kind = Kind::NackAt;
    std::uint64_t at = 1;
    std::uint64_t microseconds = 0;
};

// "nack-at=K", "stretch=US" (in byte 1), "stretch=US@K", "sda-low" (from power-on),
// "sda-low@K"; nullopt with error else.
std::optional<I2cFault> parseI2cFault(std::string_view text, std::string& error);

class FaultyBus final : public I2cBus {
public:
    // The clocks a stuck slave needs to finish its byte: the rest of the byte and the
    // acknowledge, nine at most. A master that holds SDA low in the acknowledge clock
    // acknowledges, and the slave goes on with another byte.
    static constexpr unsigned kStuckClocks = 9;

    FaultyBus(I2cBus& inner, std::vector<I2cFault> faults);

    void advanceTo(std::uint64_t nanoseconds) override { inner_.advanceTo(nanoseconds); }
    bool start(std::uint8_t address, bool read) override;
    bool write(std::uint8_t byte) override;
    std::uint8_t read() override;
    void stop() override;
    std::uint64_t stretchNs() override;
    bool sdaHeldLow() const override { return stuckClocksLeft_ > 0; }
    void clockPulse(bool sdaReleased) override;
    void leftInByte() override { stuckClocksLeft_ = kStuckClocks; }

private:
    // Counts the byte that now ends; true when a pending not-acknowledge falls on it.
    bool countAcknowledged();

    I2cBus& inner_;
    std::vector<I2cFault> faults_;
    std::uint64_t bytesEnded_ = 0;    // bytes on the bus that have ended
    std::uint64_t bytesStarted_ = 0;  // bytes whose clocks have begun
    std::vector<bool> done_;          // the fault has struck
    unsigned stuckClocksLeft_ = 0;
};

}  // namespace sim::emu
