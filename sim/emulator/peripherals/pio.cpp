/*
 * Turns register accesses into per-pin bit masks and tells the board's wires when the drive of
 * their pins changes. Accesses go through one register table, whose rows either show a kept mask
 * or call a handler; in the set and clear registers a 1 bit changes its pin and a 0 bit leaves it
 * alone. Wires are optional: without them levels cannot be read and no pin can be driven, while
 * handing pins over and selecting a peripheral still work. Peripheral models call checkPin to
 * learn whether firmware has routed a pin to them.
 */
#include "emulator/peripherals/pio.h"

#include "emulator/core/text.h"

namespace sim::emu {

// The port letter must stay the last character of the name, since checkPin takes it from there to
// build pin names.
Pio::Pio(char port, std::uint32_t base) : name_(std::string("PIO") + port), base_(base) {}

// The table restores only the masks that have a stored row, pioPins_ and selectB_; the other four
// have none and are cleared by hand. The attached wires stay attached.
void Pio::reset() {
    registers().reset(*this);
    outputs_ = 0;
    data_ = 0;
    openDrain_ = 0;
    pullUpOff_ = 0;
}

const RegisterTable<Pio>& Pio::registers() {
    // clang-format off
    static constexpr Register<Pio> kRows[] = {
        {.name = "PIO_PER", .offset = kPer, .access = Access::WriteOnly,
         .write = &Pio::enablePins},
        {.name = "PIO_PDR", .offset = kPdr, .access = Access::WriteOnly,
         .write = &Pio::disablePins},
        {.name = "PIO_PSR", .offset = kPsr, .access = Access::ReadOnly, .resetValue = kAllBits,
         .stored = &Pio::pioPins_},
        {.name = "PIO_OER", .offset = kOer, .access = Access::WriteOnly,
         .write = &Pio::enableOutputs},
        {.name = "PIO_ODR", .offset = kOdr, .access = Access::WriteOnly,
         .write = &Pio::disableOutputs},
        {.name = "PIO_SODR", .offset = kSodr, .access = Access::WriteOnly,
         .write = &Pio::setOutputs},
        {.name = "PIO_CODR", .offset = kCodr, .access = Access::WriteOnly,
         .write = &Pio::clearOutputs},
        {.name = "PIO_PDSR", .offset = kPdsr, .access = Access::ReadOnly,
         .read = &Pio::readLevels},
        {.name = "PIO_MDER", .offset = kMder, .access = Access::WriteOnly,
         .write = &Pio::enableOpenDrain},
        {.name = "PIO_PUDR", .offset = kPudr, .access = Access::WriteOnly,
         .write = &Pio::disablePullUps},
        {.name = "PIO_ASR", .offset = kAsr, .access = Access::WriteOnly, .write = &Pio::selectA},
        {.name = "PIO_BSR", .offset = kBsr, .access = Access::WriteOnly, .write = &Pio::selectB},
        {.name = "PIO_ABSR", .offset = kAbsr, .access = Access::ReadOnly,
         .stored = &Pio::selectB_},
    };
    // clang-format on
    static constexpr RegisterTable<Pio> kTable{kRows};
    return kTable;
}

Reply Pio::read(std::uint32_t offset) { return registers().read(*this, offset); }

Reply Pio::write(std::uint32_t offset, std::uint32_t value) {
    return registers().write(*this, offset, value);
}

Reply Pio::readLevels() {
    if (wires_ == nullptr) {
        return Reply::refused("the pin levels of " + name_ + " are not modelled");
    }
    // Only the pins whose wires are modelled have a level to show.
    std::uint32_t levels = 0;
    // Testing pins() first means level() is asked only about pins the wires reach; the others read
    // as 0.
    for (unsigned pin = 0; pin < 32; ++pin) {
        if ((wires_->pins() & bit(pin)) != 0 && wires_->level(pin)) {
            levels |= bit(pin);
        }
    }
    return Reply::ok(levels);
}

Reply Pio::givePins(std::uint32_t value, bool toPio) {
    // Without wires this is 0, which also keeps the calls below from going through a null pointer.
    const std::uint32_t wired = wires_ != nullptr ? value & wires_->pins() : 0;
    if (toPio && wired != 0) {
        // The board is asked before pioPins_ changes, so a refusal here leaves the pins with their
        // old owner.
        if (std::string why = wires_->taking(wired); !why.empty()) {
            return Reply::refused(why);
        }
    }
    pioPins_ = toPio ? (pioPins_ | value) : (pioPins_ & ~value);
    if (wired != 0) {
        if (std::string why = wires_->driven(*this); !why.empty()) {
            return Reply::refused(why);
        }
    }
    return Reply::ok();
}

Reply Pio::enableOpenDrain(std::uint32_t value) {
    openDrain_ |= value;
    return Reply::ok();
}

Reply Pio::disablePullUps(std::uint32_t value) {
    pullUpOff_ |= value;
    return Reply::ok();
}

Reply Pio::selectA(std::uint32_t value) {
    selectB_ &= ~value;
    return Reply::ok();
}

Reply Pio::selectB(std::uint32_t value) {
    selectB_ |= value;
    return Reply::ok();
}

// Serves both outputs_ and data_, passed as state. One pin without wires refuses the whole write:
// with pins 23 and 24 wired, 0x01800001 is refused for 0x00000001 and changes nothing.
Reply Pio::drive(std::uint32_t& state, std::uint32_t value, bool set) {
    const std::uint32_t modelled = wires_ != nullptr ? wires_->pins() : 0;
    if ((value & ~modelled) != 0) {
        return Reply::refused("driving pins " + hex32(value & ~modelled) + " of " + name_ +
                              " through the PIO is not modelled (only the I2C bus wires are)");
    }
    // The wires read the new drive back through *this, so state has to change before driven() is
    // called; the saved value undoes it on a refusal.
    const std::uint32_t before = state;
    state = set ? (state | value) : (state & ~value);
    // A write of 0 gets this far even with no wires attached, hence the null test.
    if (std::string why = wires_ != nullptr ? wires_->driven(*this) : std::string(); !why.empty()) {
        state = before;
        return Reply::refused(why);
    }
    return Reply::ok();
}

// Reports the first obstacle only, in the order ownership, peripheral choice, open drain. For pin
// 23 of PIOA still held by the PIO the answer is "PA23 is not handed to its peripheral
// (PIOA_PDR)".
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
