// Reset controller: RSTC_CR with the key restarts the processor or the peripherals.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/core/signal.h"
#include "emulator/peripherals/register_table.h"

namespace sim::emu {

class Rstc final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'FD00;
    static constexpr std::uint32_t kCr = 0x00;
    static constexpr std::uint32_t kCrProcrst = bit(0);
    static constexpr std::uint32_t kCrPerrst = bit(2);
    static constexpr unsigned kCrKeyLow = 24;
    static constexpr std::uint32_t kKey = 0xA5;

    std::string_view name() const override { return "RSTC"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x10; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override {}

    // RSTC_CR asked for a reset (PROCRST wins when PERRST is set too); the board performs it.
    Signal<> processorResetRequested;
    Signal<> peripheralResetRequested;

private:
    static const RegisterTable<Rstc>& registers();
    std::string keyRefused(std::uint32_t value) const;
    Reply command(std::uint32_t value);
};

}  // namespace sim::emu
