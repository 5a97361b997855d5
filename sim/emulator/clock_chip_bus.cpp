/*
 * Passes the bus's transfers to the clock chip while it is the one addressed, moves its time
 * forward with the board's, and saves its state at the STOP of a transfer that wrote to it.
 */
#include "emulator/clock_chip_bus.h"

#include "pcf8563/image.h"

namespace sim::emu {

ClockChipBus::ClockChipBus(Pcf8563 chip, std::string imagePath)
    : chip_(std::move(chip)), imagePath_(std::move(imagePath)) {}

void ClockChipBus::advanceTo(std::uint64_t nanoseconds) {
    if (chip_ && nanoseconds > lastNs_) {
        chip_->elapse(nanoseconds - lastNs_);
    }
    if (nanoseconds > lastNs_) {
        lastNs_ = nanoseconds;
    }
}

bool ClockChipBus::start(std::uint8_t address, bool read) {
    selected_ = chip_ && address == Pcf8563::kAddress;
    if (selected_) {
        chip_->start(read);
    }
    return selected_;
}

void ClockChipBus::write(std::uint8_t byte) {
    if (selected_) {
        chip_->write(byte);
    }
}

// With no chip selected nothing drives the line, and the pull-ups read as ones.
std::uint8_t ClockChipBus::read() { return selected_ ? chip_->read() : 0xFF; }

void ClockChipBus::stop() {
    if (!selected_) {
        return;
    }
    selected_ = false;
    chip_->stop();
    // After a failed save no other is tried, so saveError_ keeps the first failure's text.
    if (chip_->takeWritten() && saveError_.empty()) {
        std::string error;
        if (saveImage(imagePath_, imageOf(*chip_, wallClockNs()), error)) {
            ++saves_;
        } else {
            saveError_ = error;
        }
    }
}

}  // namespace sim::emu
