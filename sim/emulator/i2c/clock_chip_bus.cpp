/*
 * Puts a clock chip kept in a shared image file on the emulated bus. attach opens the image or
 * leaves that to a later START; start takes the lock through takeImage, write and read reach the
 * chip while selected_ holds, and stop ends the transfer. A busy image fails only that START,
 * while another failure fills saveError_, after which start declines every address.
 */
#include "emulator/i2c/clock_chip_bus.h"

#include "pcf8563/image.h"

namespace sim::emu {

bool ClockChipBus::attach(const std::string& path, bool makeFolder, std::string& error) {
    path_ = path;
    makeFolder_ = makeFolder;
    file_.reset();
    bool busy = false;
    if (open(busy, error)) {
        busyTold_ = false;
        return true;
    }
    if (!busy) {
        path_.clear();
        return false;
    }
    tellBusy(error);
    error.clear();
    return true;
}

bool ClockChipBus::open(bool& busy, std::string& error) {
    busy = false;
    if (file_) {
        return true;
    }
    // An engaged file_ means an opened image, so a failed open has to empty it again.
    if (!file_.emplace().open(path_, makeFolder_, wallClockNs(), error, kBusyImageWaitMs, &busy)) {
        file_.reset();
        return false;
    }
    return true;
}

bool ClockChipBus::takeImage() {
    std::string error;
    bool busy = false;
    bool reread = false;
    if (open(busy, error) && file_->begin(wallClockNs(), reread, error, kBusyImageWaitMs, &busy)) {
        busyTold_ = false;
        return true;
    }
    if (busy) {
        tellBusy(error);
    } else {
        saveError_ = error;
    }
    return false;
}

void ClockChipBus::tellBusy(const std::string& holder) {
    if (busyTold_) {
        return;
    }
    busyTold_ = true;
    if (busyNotice_) {
        busyNotice_(holder);
    }
}

// lastNs_ moves even with no image open, so a chip opened later is not charged for earlier virtual
// time. A time that is not later changes nothing, which keeps the unsigned difference from
// wrapping.
void ClockChipBus::advanceTo(std::uint64_t nanoseconds) {
    if (file_ && nanoseconds > lastNs_) {
        file_->chip().elapse(nanoseconds - lastNs_);
    }
    if (nanoseconds > lastNs_) {
        lastNs_ = nanoseconds;
    }
}

bool ClockChipBus::start(std::uint8_t address, bool read) {
    selected_ = hasChip() && address == Pcf8563::kAddress && saveError_.empty();
    if (!selected_) {
        return false;
    }
    // A repeated START skips this, so the whole transfer stays under one lock.
    if (!inTransfer_) {
        if (!takeImage()) {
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
