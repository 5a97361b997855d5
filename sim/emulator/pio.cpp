/*
 * Keeps four 32-bit masks with one bit per pin. Writes only ever add bits to them, and reset
 * clears all four, so a pin's setup lasts until the next reset. The one-pin queries and checkPin
 * answer from these masks, whatever order the registers were written in.
 */
#include "emulator/pio.h"

namespace sim::emu {

Pio::Pio(char port, std::uint32_t base) : name_(std::string("PIO") + port), base_(base) {}

void Pio::reset() {
    peripheralPins_ = 0;
    openDrain_ = 0;
    pullUpOff_ = 0;
    selectA_ = 0;
}

Reply Pio::read(std::uint32_t offset) {
    switch (offset) {
    case kPdr:
    case kMder:
    case kPudr:
    case kAsr:
        return Reply::writeOnly();
    default:
        return Reply::noRegister();
    }
}

Reply Pio::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kPdr:
        // Zero bits leave their pins alone, so writes add up: 0x3 and then 0x4 leaves 0x7.
        peripheralPins_ |= value;
        return Reply::ok();
    case kMder:
        openDrain_ |= value;
        return Reply::ok();
    case kPudr:
        pullUpOff_ |= value;
        return Reply::ok();
    case kAsr:
        selectA_ |= value;
        return Reply::ok();
    default:
        return Reply::noRegister();
    }
}

bool Pio::peripheralA(unsigned pin) const { return (peripheralPins_ & selectA_ & bit(pin)) != 0; }

bool Pio::openDrain(unsigned pin) const { return (openDrain_ & bit(pin)) != 0; }

bool Pio::pullUpOff(unsigned pin) const { return (pullUpOff_ & bit(pin)) != 0; }

std::string Pio::checkPin(unsigned pin, bool needOpenDrain) const {
    // The port letter is the last character of the name: "PIOA" and pin 24 give "PA24". Only the
    // first failed condition is reported.
    const std::string pinName = "P" + std::string(1, name_.back()) + std::to_string(pin);
    if ((peripheralPins_ & bit(pin)) == 0) {
        return pinName + " is not handed to its peripheral (" + name_ + "_PDR)";
    }
    if ((selectA_ & bit(pin)) == 0) {
        return pinName + " does not select peripheral A (" + name_ + "_ASR)";
    }
    if (needOpenDrain && !openDrain(pin)) {
        return pinName + " is not open drain (" + name_ + "_MDER)";
    }
    return {};
}

}  // namespace sim::emu
