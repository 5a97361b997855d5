// Watchdog timer. It runs from reset (about 16 s on the slow clock) and resets the board when
// it runs out; WDT_MR can be written once after reset, which the firmware (or the ROM's boot
// program before it) uses to disable it. The chip ignores later writes.
#pragma once

#include <cstdint>

#include "emulator/peripherals/register_table.h"
#include "emulator/core/virtual_clock.h"

namespace sim::emu {

class Wdt final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'FD40;
    static constexpr std::uint32_t kMr = 0x04;
    static constexpr std::uint32_t kMrWddis = bit(15);
    // Reset value of WDT_MR: WDV = WDD = 0xFFF, reset enabled.
    static constexpr std::uint32_t kMrResetValue = 0x3FFF'2FFF;
    // WDV counts at the slow clock divided by 128.
    static constexpr std::uint64_t kCounterSlowCycles = 128;
    static constexpr std::uint64_t kCounterStart = 0xFFF;

    explicit Wdt(VirtualClock& clock);

    std::string_view name() const override { return "WDT"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x10; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;
    std::optional<std::uint64_t> nextEvent() override;

    bool expired() const;

private:
    static const RegisterTable<Wdt>& registers();
    Reply writeMr(std::uint32_t value);

    VirtualClock& clock_;
    std::uint32_t mr_ = kMrResetValue;
    bool written_ = false;
    std::uint64_t expiresAt_ = 0;
};

}  // namespace sim::emu
