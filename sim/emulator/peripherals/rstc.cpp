#include "emulator/peripherals/rstc.h"

#include "emulator/core/text.h"

namespace sim::emu {

Reply Rstc::read(std::uint32_t offset) {
    return offset == kCr ? Reply::writeOnly() : Reply::noRegister();
}

Reply Rstc::write(std::uint32_t offset, std::uint32_t value) {
    if (offset != kCr) {
        return Reply::noRegister();
    }
    if (field(value, kCrKeyLow, 8) != kKey) {
        return Reply::refused("RSTC_CR written without the key 0xA5 in bits 31:24");
    }
    const std::uint32_t commands = value & 0x00FF'FFFFU;
    if (const std::optional<Reply> refused =
            unmodelledBits("RSTC_CR", commands, kCrProcrst | kCrPerrst)) {
        return *refused;
    }
    if ((commands & kCrProcrst) != 0) {
        requested_ = ResetKind::Board;
    } else if ((commands & kCrPerrst) != 0) {
        requested_ = ResetKind::Peripherals;
    }
    return Reply::ok();
}

ResetKind Rstc::takeRequest() {
    const ResetKind kind = requested_;
    requested_ = ResetKind::None;
    return kind;
}

}  // namespace sim::emu
