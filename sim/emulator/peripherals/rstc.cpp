/*
 * Answers accesses to the reset controller's one register through a table: a write with the key
 * raises the processor or the peripheral reset signal, and whoever is connected to it does the
 * resetting.
 */
#include "emulator/peripherals/rstc.h"

#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kCrKeyMask = 0xFFU << Rstc::kCrKeyLow;

}  // namespace

const RegisterTable<Rstc>& Rstc::registers() {
    // The key's bits are served by the key's own check.
    // clang-format off
    static constexpr Register<Rstc> kRows[] = {
        {.name = "RSTC_CR", .offset = kCr, .access = Access::WriteOnly,
         .served = kCrKeyMask | kCrProcrst | kCrPerrst, .write = &Rstc::command,
         .guard = &Rstc::keyRefused},
    };
    // clang-format on
    static constexpr RegisterTable<Rstc> kTable{kRows};
    return kTable;
}

Reply Rstc::read(std::uint32_t offset) { return registers().read(*this, offset); }

Reply Rstc::write(std::uint32_t offset, std::uint32_t value) {
    return registers().write(*this, offset, value);
}

std::string Rstc::keyRefused(std::uint32_t value) const {
    if (field(value, kCrKeyLow, 8) != kKey) {
        return "RSTC_CR written without the key 0xA5 in bits 31:24";
    }
    // An empty string means no objection: 0xA5000001 passes and 0x00000001 is refused.
    return {};
}

Reply Rstc::command(std::uint32_t value) {
    if ((value & kCrProcrst) != 0) {
        processorResetRequested.raise();
    } else if ((value & kCrPerrst) != 0) {
        peripheralResetRequested.raise();
    }
    // A keyed write with neither bit set raises nothing and still succeeds.
    return Reply::ok();
}

}  // namespace sim::emu
