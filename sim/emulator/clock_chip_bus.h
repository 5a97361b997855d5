// I2C bus 0 of the board: the PCF8563 model at 0x51 with its image file, or no chip at all.
// Every transfer that writes the chip is saved to the image at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/i2c_bus.h"
#include "pcf8563/pcf8563.h"

namespace sim::emu {

class ClockChipBus final : public I2cBus {
public:
    // No chip: nothing acknowledges.
    ClockChipBus() = default;
    ClockChipBus(Pcf8563 chip, std::string imagePath);

    void advanceTo(std::uint64_t nanoseconds) override;
    bool start(std::uint8_t address, bool read) override;
    void write(std::uint8_t byte) override;
    std::uint8_t read() override;
    void stop() override;

    bool hasChip() const { return chip_.has_value(); }
    const Pcf8563* chip() const { return chip_ ? &*chip_ : nullptr; }
    // Non-empty once saving the image failed; the run stops.
    const std::string& saveError() const { return saveError_; }
    unsigned saves() const { return saves_; }

private:
    std::optional<Pcf8563> chip_;
    std::string imagePath_;
    std::uint64_t lastNs_ = 0;
    bool selected_ = false;  // the chip answered the last START of this transfer
    std::string saveError_;
    unsigned saves_ = 0;
};

}  // namespace sim::emu
