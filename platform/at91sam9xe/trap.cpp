// The board's halt on a fault (entered through zel_halt, interrupts off, on the trap stack): what
// the console's queue holds is sent first, then one report line on the debug unit, polled, and
// nothing more.
#include <cstdint>

#include "board.h"
#include "mmio.h"
#include "registers.h"

namespace zel {

namespace board {

namespace {

using namespace at91;

// Indexed by Trap.
const char* const trap_names[] = {
    "undefined", "swi", "prefetch-abort", "data-abort", "irq", "fiq", "stack",
};

void send(char ch) { sendConsoleByte(DBGU_BASE, static_cast<unsigned char>(ch)); }

void send(const char* text) {
    while (*text != '\0') send(*text++);
}

void sendHex(std::uint32_t value) {
    constexpr unsigned kDigits = 8;
    constexpr unsigned kBitsPerDigit = 4;
    constexpr std::uint32_t kDigitMask = 0xF;
    for (unsigned i = kDigits; i-- > 0;) {
        send("0123456789abcdef"[(value >> (i * kBitsPerDigit)) & kDigitMask]);
    }
}

[[noreturn]] void report(Trap trap, std::uint32_t address) {
    flushConsole();  // empty while the console was never set up
    if (!consoleIsUp()) setUpConsole(DBGU_BASE);
    const auto index = static_cast<std::uint32_t>(trap);
    send("\r\n*** trap: ");
    send(index < sizeof trap_names / sizeof trap_names[0] ? trap_names[index] : "unknown");
    send(" at 0x");
    sendHex(address);
    send("\r\n");
    for (;;) static_cast<void>(readRegister(PIT_BASE, PIT_PIIR));
}

}  // namespace

}  // namespace board

// Entered from zel_halt in ARM state, on the trap stack.
extern "C" [[noreturn]] void zel_trap(std::uint32_t trap, std::uint32_t address) {
    board::report(static_cast<board::Trap>(trap), address);
}

}  // namespace zel
