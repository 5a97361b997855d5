// MCK cycles elapsed, read from the periodic interval timer: it counts at MCK/16, and
// PIT_PIVR restarts its period count while PIT_PIIR leaves it. A measured stretch runs with
// interrupts masked, so that the kit's timer neither reads PIT_PIVR nor chooses another period
// under it; it must stay below 4096 periods and must not call the kit's timer.
// Each timer read comes with a read of PIT_MR: to the board emulator, timer reads with nothing
// in between look like a polling loop, which it may skip ahead in virtual time.
#pragma once

#include <cstdint>

#include "at91sam9xe/clock_plan.h"
#include "at91sam9xe/mmio.h"
#include "at91sam9xe/registers.h"

extern "C" std::uint32_t bench_mask_interrupts();
extern "C" void bench_restore_interrupts(std::uint32_t cpsr);

namespace bench {

inline constexpr std::uint32_t kCyclesPerPitCount = 16;

class CycleCounter {
public:
    // Starts a stretch: the periods so far no longer count.
    void start() {
        using namespace zel::at91;
        cpsr_ = bench_mask_interrupts();
        static_cast<void>(readRegister(PIT_BASE, PIT_MR));
        const std::uint32_t value = readRegister(PIT_BASE, PIT_PIVR);
        startCount_ = value & PIT_PIVR_CPIV_MASK;
    }

    // Cycles since start(), to a resolution of kCyclesPerPitCount.
    // Cycles since start(), to a resolution of kCyclesPerPitCount; ends the stretch.
    std::uint32_t elapsed() {
        using namespace zel::at91;
        const std::uint32_t value = readRegister(PIT_BASE, PIT_PIIR);
        const std::uint32_t period = (readRegister(PIT_BASE, PIT_MR) & PIT_MR_PIV_MASK) + 1;
        bench_restore_interrupts(cpsr_);
        const std::uint32_t periods = (value & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
        const std::uint32_t counts = periods * period + (value & PIT_PIVR_CPIV_MASK) - startCount_;
        return counts * kCyclesPerPitCount;
    }

private:
    std::uint32_t startCount_ = 0;
    std::uint32_t cpsr_ = 0;
};

}  // namespace bench
