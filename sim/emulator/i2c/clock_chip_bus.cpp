#include "emulator/i2c/clock_chip_bus.h"

#include "pcf8563/image.h"

namespace sim::emu {

bool ClockChipBus::attach(const std::string& path, bool makeFolder, std::string& error) {
    if (!file_.emplace().open(path, makeFolder, wallClockNs(), error)) {
        file_.reset();
        return false;
    }
    return true;
}

void ClockChipBus::advanceTo(std::uint64_t nanoseconds) {
    if (file_ && nanoseconds > lastNs_) {
        file_->chip().elapse(nanoseconds - lastNs_);
    }
    if (nanoseconds > lastNs_) {
        lastNs_ = nanoseconds;
    }
}

bool ClockChipBus::start(std::uint8_t address, bool read) {
    selected_ = file_ && address == Pcf8563::kAddress && saveError_.empty();
    if (!selected_) {
        return false;
    }
    if (!inTransfer_) {
        bool reread = false;
        if (!file_->begin(wallClockNs(), reread, saveError_)) {
            selected_ = false;
            return false;
        }
        inTransfer_ = true;
    }
    file_->chip().start(read);
    return true;
}

bool ClockChipBus::write(std::uint8_t byte) {
    if (selected_) {
        file_->chip().write(byte);
    }
    return selected_;
}

std::uint8_t ClockChipBus::read() { return selected_ ? file_->chip().read() : 0xFF; }

void ClockChipBus::stop() {
    if (!inTransfer_) {
        return;
    }
    selected_ = false;
    inTransfer_ = false;
    file_->chip().stop();
    bool saved = false;
    if (file_->end(wallClockNs(), saveError_, &saved) && saved) {
        ++saves_;
    }
}

}  // namespace sim::emu
