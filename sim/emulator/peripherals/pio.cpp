#include "emulator/peripherals/pio.h"

#include "emulator/core/text.h"

namespace sim::emu {

Pio::Pio(char port, std::uint32_t base) : name_(std::string("PIO") + port), base_(base) {}

void Pio::reset() {
    pioPins_ = ~std::uint32_t{0};
    outputs_ = 0;
    data_ = 0;
    openDrain_ = 0;
    pullUpOff_ = 0;
    selectB_ = 0;
}

Reply Pio::read(std::uint32_t offset) {
    switch (offset) {
    case kPsr:
        return Reply::ok(pioPins_);
    case kAbsr:
        return Reply::ok(selectB_);
    case kPdsr: {
        if (wires_ == nullptr) {
            return Reply::refused("the pin levels of " + name_ + " are not modelled");
        }
        // Only the pins whose wires are modelled have a level to show.
        std::uint32_t levels = 0;
        for (unsigned pin = 0; pin < 32; ++pin) {
            if ((wires_->pins() & bit(pin)) != 0 && wires_->level(pin)) {
                levels |= bit(pin);
            }
        }
        return Reply::ok(levels);
    }
    case kPer:
    case kPdr:
    case kOer:
    case kOdr:
    case kSodr:
    case kCodr:
    case kMder:
    case kPudr:
    case kAsr:
    case kBsr:
        return Reply::writeOnly();
    default:
        return Reply::noRegister();
    }
}

Reply Pio::drive(std::uint32_t& state, std::uint32_t value, bool set) {
    const std::uint32_t modelled = wires_ != nullptr ? wires_->pins() : 0;
    if ((value & ~modelled) != 0) {
        return Reply::refused("driving pins " + hex32(value & ~modelled) + " of " + name_ +
                              " through the PIO is not modelled (only the I2C bus wires are)");
    }
    const std::uint32_t before = state;
    state = set ? (state | value) : (state & ~value);
    if (std::string why = wires_ != nullptr ? wires_->driven(*this) : std::string(); !why.empty()) {
        state = before;
        return Reply::refused(why);
    }
    return Reply::ok();
}

Reply Pio::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kPer:
    case kPdr: {
        const std::uint32_t wired = wires_ != nullptr ? value & wires_->pins() : 0;
        if (offset == kPer && wired != 0) {
            if (std::string why = wires_->taking(wired); !why.empty()) {
                return Reply::refused(why);
            }
        }
        pioPins_ = offset == kPer ? (pioPins_ | value) : (pioPins_ & ~value);
        if (wired != 0) {
            if (std::string why = wires_->driven(*this); !why.empty()) {
                return Reply::refused(why);
            }
        }
        return Reply::ok();
    }
    case kOer:
        return drive(outputs_, value, true);
    case kOdr:
        return drive(outputs_, value, false);
    case kSodr:
        return drive(data_, value, true);
    case kCodr:
        return drive(data_, value, false);
    case kMder:
        openDrain_ |= value;
        return Reply::ok();
    case kPudr:
        pullUpOff_ |= value;
        return Reply::ok();
    case kAsr:
        selectB_ &= ~value;
        return Reply::ok();
    case kBsr:
        selectB_ |= value;
        return Reply::ok();
    default:
        return Reply::noRegister();
    }
}

std::string Pio::checkPin(unsigned pin, bool needOpenDrain) const {
    const std::string pinName = "P" + std::string(1, name_.back()) + std::to_string(pin);
    if (pioControlled(pin)) {
        return pinName + " is not handed to its peripheral (" + name_ + "_PDR)";
    }
    if ((selectB_ & bit(pin)) != 0) {
        return pinName + " selects peripheral B (" + name_ + "_BSR), not A";
    }
    if (needOpenDrain && !openDrain(pin)) {
        return pinName + " is not open drain (" + name_ + "_MDER)";
    }
    return {};
}

}  // namespace sim::emu
