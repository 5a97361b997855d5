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
//
// Another program that keeps the image's lock keeps the chip busy, as another bus master
// would: the chip does not acknowledge its address until the lock is free again, and the
// holder is told once for each time the chip stays busy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "emulator/i2c/i2c_bus.h"
#include "pcf8563/chip_file.h"
#include "pcf8563/pcf8563.h"

namespace sim::emu {

// How long, in host time, a START waits for another program's hold on the image to end: long
// enough for that program's own transfer and save, so that only a lock kept beyond one is busy.
inline constexpr int kBusyImageWaitMs = 100;

class ClockChipBus final : public I2cBus {
public:
    // Given who holds the image ("process 1234") when a transfer finds it busy.
    using BusyNotice = std::function<void(const std::string& holder)>;

    // No chip: nothing acknowledges.
    ClockChipBus() = default;
    // The chip of the image file at path; false with error when it cannot be used. An image
    // that another program holds is no error: it is opened at the first START that finds it
    // free.
    bool attach(const std::string& path, bool makeFolder, std::string& error);
    void onBusy(BusyNotice notice) { busyNotice_ = std::move(notice); }

    void advanceTo(std::uint64_t nanoseconds) override;
    bool start(std::uint8_t address, bool read) override;
    bool write(std::uint8_t byte) override;
    std::uint8_t read() override;
    void stop() override;

    bool hasChip() const { return !path_.empty(); }
    // Null while the image has not been opened yet.
    const Pcf8563* chip() const { return file_ ? &file_->chip() : nullptr; }
    // Non-empty once the image could not be locked, read or saved; the run stops.
    const std::string& saveError() const { return saveError_; }
    unsigned saves() const { return saves_; }

private:
    // Opens the image, when not yet done; false (busy set when another program holds it).
    bool open(bool& busy, std::string& error);
    // Takes the image's lock for a transfer; false when it is busy or failed.
    bool takeImage();
    void tellBusy(const std::string& holder);

    std::string path_;  // the image as named, for the messages
    bool makeFolder_ = false;
    std::optional<ChipFile> file_;
    std::uint64_t lastNs_ = 0;
    bool selected_ = false;    // the chip answered the last START of this transfer
    bool inTransfer_ = false;  // the image's lock is held
    bool busyTold_ = false;    // the holder was named since the image was last free
    BusyNotice busyNotice_;
    std::string saveError_;
    unsigned saves_ = 0;
};

}  // namespace sim::emu
