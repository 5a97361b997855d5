// The AIC: each source the board serves is level-sensitive, with its entry in interrupts.S as
// its vector; the system controller's source is shared by the PIT and the console, the TWI has
// its own.
#include <cstdint>

#include "board.h"
#include "mmio.h"
#include "registers.h"

namespace zel {

namespace {

using namespace at91;

// No handler re-enables interrupts, so the priorities only order sources pending together:
// the console's receiver, on SYSC, must not wait behind a bus transfer.
constexpr std::uint32_t kSystemPriority = 7;
constexpr std::uint32_t kTwiPriority = 1;

std::uint32_t addressOf(void (*entry)()) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry));
}

}  // namespace

namespace board {

// A source asserts its line only once its peripheral enables an interrupt of its own, so both
// are enabled here, before any is.
void startInterrupts() {
    writeRegister(AIC_BASE, AIC_SMR + ID_SYSC * 4, AIC_SMR_SRCTYPE_LEVEL | kSystemPriority);
    writeRegister(AIC_BASE, AIC_SVR + ID_SYSC * 4, addressOf(zel_irq_system));
    writeRegister(AIC_BASE, AIC_SMR + ID_TWI * 4, AIC_SMR_SRCTYPE_LEVEL | kTwiPriority);
    writeRegister(AIC_BASE, AIC_SVR + ID_TWI * 4, addressOf(zel_irq_twi));
    writeRegister(AIC_BASE, AIC_SPU, addressOf(zel_irq_spurious));
    writeRegister(AIC_BASE, AIC_IECR, (1u << ID_SYSC) | (1u << ID_TWI));
}

}  // namespace board

}  // namespace zel
