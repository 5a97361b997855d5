#include "emulator/peripherals/rstc.h"
#include "emulator/peripherals/register_table.h"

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
        processorResetRequested.raise();
    } else if ((commands & kCrPerrst) != 0) {
        peripheralResetRequested.raise();
    }
    return Reply::ok();
}

}  // namespace sim::emu
