// The core's side of the interrupts: the IRQ taken between two instructions, and the sleep of
// a wait for interrupt, which virtual time jumps across.
#include "emulator/machine/board.h"

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kIrqDisable = 1U << 7;
constexpr std::uint32_t kModeIrq = 0x12;
constexpr std::uint32_t kVectorIrq = 0x18;

bool inSram(std::uint32_t stackPointer) {
    // A full descending stack: its first push goes just below sp.
    return stackPointer > kSramBase && stackPointer - kSramBase <= kSramSize;
}

}  // namespace

// IRQ mode with I set, in ARM state; SPSR_irq keeps the interrupted CPSR, lr_irq the address
// of the instruction not yet executed + 4 in either state, so that subs pc, lr, #4 returns.
void Board::takeInterrupt(std::uint32_t at) {
    enterException(kVectorIrq, kModeIrq, at + 4);
    const std::uint32_t stack = readRegister(UC_ARM_REG_SP);
    if (!inSram(stack)) {
        stopWith(Ending::Fault,
                 "IRQ taken at pc " + hex32(at) + ": sp_irq " + hex32(stack) +
                     " is outside the SRAM: IRQ mode has no stack set up",
                 FaultSite{std::nullopt, std::string("sp_irq"), at});
    }
}

void Board::sleepUntilInterrupt() {
    for (;;) {
        // Brings every model and its line up to now.
        const std::uint64_t next = nextEventBefore(checkpoint_);
        if (irqAsserted_) {
            asleep_ = false;
            return;
        }
        if (clock_.now() >= checkpoint_) {
            return;
        }
        asleepTicks_ += next - clock_.now();
        clock_.jumpTo(next);
    }
}

bool Board::interruptsMayCome() const {
    return aic_.enabledSources() != 0 && !aic_.globallyMasked() &&
           (readRegister(UC_ARM_REG_CPSR) & kIrqDisable) == 0;
}

}  // namespace sim::emu
