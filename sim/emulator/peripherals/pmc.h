// Power management controller: the main oscillator, the master clock source and prescaler,
// and the peripheral clock enables.
#pragma once

#include <cstdint>

#include "emulator/core/signal.h"
#include "emulator/peripherals/register_table.h"
#include "emulator/core/virtual_clock.h"

namespace sim::emu {

// Holds the clock configuration and answers two questions for other models: whether a peripheral's
// clock is on, and whether the main oscillator is stable. Register writes change the VirtualClock
// passed in, and clockChanged tells listeners when the master clock has been set anew. Status is
// never stored: it is derived from the control registers and two ready moments on the virtual
// clock's time line. The clock is held by reference, so it must outlive this object.
class Pmc final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'FC00;
    static constexpr std::uint32_t kPcer = 0x10;
    static constexpr std::uint32_t kCkgrMor = 0x20;
    static constexpr std::uint32_t kCkgrMcfr = 0x24;
    static constexpr std::uint32_t kCkgrPllar = 0x28;
    static constexpr std::uint32_t kMckr = 0x30;
    static constexpr std::uint32_t kSr = 0x68;

    static constexpr std::uint32_t kMorMoscen = bit(0);
    static constexpr unsigned kMorOscountLow = 8;
    // One step of OSCOUNT stands for this many slow-clock cycles, so the 8-bit field reaches 255 *
    // 8 = 2040 cycles.
    static constexpr unsigned kOscountUnitSlowCycles = 8;

    static constexpr unsigned kMckrCssLow = 0;
    static constexpr unsigned kMckrPresLow = 2;
    static constexpr unsigned kMckrMdivLow = 8;
    static constexpr std::uint32_t kCssSlow = 0;
    static constexpr std::uint32_t kCssMain = 1;
    static constexpr std::uint32_t kCssPlla = 2;

    static constexpr std::uint32_t kSrMoscs = bit(0);
    static constexpr std::uint32_t kSrLocka = bit(1);
    static constexpr std::uint32_t kSrMckrdy = bit(3);

    static constexpr std::uint32_t kMcfrMainrdy = bit(16);
    // Main clock cycles in 16 slow-clock cycles: 18.432 MHz * 16 / 32.768 kHz.
    static constexpr std::uint32_t kMainFrequencyCount = 9000;
    // A switch of the master clock settles within a few slow-clock cycles.
    static constexpr std::uint64_t kMckSwitchSlowCycles = 4;

    explicit Pmc(VirtualClock& clock);

    std::string_view name() const override { return "PMC"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x100; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;
    std::optional<std::uint64_t> nextEvent() override;
    std::optional<std::uint32_t> peekStatus(std::uint32_t offset) override;

    bool peripheralClockEnabled(unsigned id) const;
    bool mainOscillatorStable() const;

    // PMC_MCKR was written: the master clock may run at another rate.
    Signal<> clockChanged;

private:
    // Shared by all instances; each call passes the object whose fields the rows point into.
    static const RegisterTable<Pmc>& registers();
    Reply enableClocks(std::uint32_t value);
    Reply writeMor(std::uint32_t value);
    Reply writeMckr(std::uint32_t value);
    std::uint32_t status() const;
    std::uint32_t frequency() const;
    Reply readMcfr();
    Reply readSr();
    std::optional<std::uint32_t> peekMcfr();
    std::optional<std::uint32_t> peekSr();

    VirtualClock& clock_;
    // Gathers the bits written to PMC_PCER. No table row stores it, so reset() clears it
    // separately.
    std::uint32_t enabledClocks_ = 0;
    std::uint32_t mor_ = 0;
    std::uint32_t pllar_ = 0;
    std::uint32_t mckr_ = 0;
    // Means something only while MOSCEN is set in mor_; it is set when that bit goes from 0 to 1.
    std::uint64_t oscillatorStableAt_ = 0;
    // MCKRDY is clear while the present is before this moment; 0 therefore means ready.
    std::uint64_t mckReadyAt_ = 0;
};

}  // namespace sim::emu
