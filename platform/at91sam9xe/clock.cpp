// Start-up of the clocks: the watchdog goes off, then MCK moves from the slow clock to the
// main oscillator (see clock_plan.h), the flash wait states set for it first.
#include "board.h"
#include "clock_plan.h"
#include "mmio.h"
#include "registers.h"

namespace zel::board {

using namespace at91;

void disableWatchdog() { writeRegister(WDT_BASE, WDT_MR, WDT_MR_WDDIS); }

void startMainClock() {
    const std::uint32_t startup =
        (kOscillatorStartupCount << CKGR_MOR_OSCOUNT_SHIFT) & CKGR_MOR_OSCOUNT_MASK;
    writeRegister(PMC_BASE, CKGR_MOR, CKGR_MOR_MOSCEN | startup);
    while ((readRegister(PMC_BASE, PMC_SR) & PMC_SR_MOSCS) == 0) {
    }
    writeRegister(EEFC_BASE, EEFC_FMR,
                  (kFlashWaitStates << EEFC_FMR_FWS_SHIFT) & EEFC_FMR_FWS_MASK);
    // No prescaler, processor clock = MCK: only the source changes.
    writeRegister(PMC_BASE, PMC_MCKR, PMC_MCKR_CSS_MAIN);
    while ((readRegister(PMC_BASE, PMC_SR) & PMC_SR_MCKRDY) == 0) {
    }
}

}  // namespace zel::board
