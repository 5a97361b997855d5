// MCK cycles elapsed, read from the periodic interval timer: it counts at MCK/16, and
// PIT_PIVR restarts its period count while PIT_PIIR leaves it. A measured stretch must stay
// below 4096 periods (about 4 s) and must not call the kit's timer, which reads PIT_PIVR too.
// Each timer read comes with a read of PIT_MR: to the board emulator, timer reads with nothing
// in between look like a polling loop, which it may skip ahead in virtual time.
#pragma once

#include <cstdint>

#include "at91sam9xe/clock_plan.h"
#include "at91sam9xe/mmio.h"
#include "at91sam9xe/registers.h"

namespace bench {

inline constexpr std::uint32_t kCyclesPerPitCount = 16;

class CycleCounter {
public:
    // Starts a stretch: the periods so far no longer count.
    void start() {
        using namespace zel::at91;
        static_cast<void>(readRegister(PIT_BASE, PIT_MR));
        const std::uint32_t value = readRegister(PIT_BASE, PIT_PIVR);
        startCount_ = value & PIT_PIVR_CPIV_MASK;
    }

    // Cycles since start(), to a resolution of kCyclesPerPitCount.
    std::uint32_t elapsed() const {
        using namespace zel::at91;
        const std::uint32_t value = readRegister(PIT_BASE, PIT_PIIR);
        static_cast<void>(readRegister(PIT_BASE, PIT_MR));
        const std::uint32_t periods = (value & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
        const std::uint32_t counts =
            periods * (kPitPeriodValue + 1) + (value & PIT_PIVR_CPIV_MASK) - startCount_;
        return counts * kCyclesPerPitCount;
    }

private:
    std::uint32_t startCount_ = 0;
};

}  // namespace bench
