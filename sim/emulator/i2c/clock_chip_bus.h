// I2C bus 0 of the board: the PCF8563 model at 0x51 with its image file, or no chip at all.
// The image is the one chip of every program that uses it: each transfer holds the image's
// lock from its START to its STOP, sees what another program saved, and saves at once what it
// wrote.
//
// The chip counts in virtual time, the image in host time. Whenever the image is read (at the
// start, and at a transfer after another program saved it), the chip is the image's chip at
// the host's present moment, and that moment is taken to be the present virtual moment; from
// there the chip counts virtual time until the next reading. A save stamps the chip with the
// host's present moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/i2c/i2c_bus.h"
#include "pcf8563/chip_file.h"
#include "pcf8563/pcf8563.h"

namespace sim::emu {

class ClockChipBus final : public I2cBus {
public:
    // No chip: nothing acknowledges.
    ClockChipBus() = default;
    // The chip of the image file at path; false with error when it cannot be used.
    bool attach(const std::string& path, bool makeFolder, std::string& error);

    void advanceTo(std::uint64_t nanoseconds) override;
    bool start(std::uint8_t address, bool read) override;
    bool write(std::uint8_t byte) override;
    std::uint8_t read() override;
    void stop() override;

    bool hasChip() const { return file_.has_value(); }
    const Pcf8563* chip() const { return file_ ? &file_->chip() : nullptr; }
    // Non-empty once the image could not be locked, read or saved; the run stops.
    const std::string& saveError() const { return saveError_; }
    unsigned saves() const { return saves_; }

private:
    std::optional<ChipFile> file_;
    std::uint64_t lastNs_ = 0;
    bool selected_ = false;    // the chip answered the last START of this transfer
    bool inTransfer_ = false;  // the image's lock is held
    std::string saveError_;
    unsigned saves_ = 0;
};

}  // namespace sim::emu
