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

// The names in the order of Trap, one after another: a table of pointers would cost more.
constexpr char kTrapNames[] = "undefined\0swi\0prefetch-abort\0data-abort\0stack";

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
    prepareConsoleForHalt();
    // Only the vectors and the stack check halt, each with a Trap of its own.
    const char* name = kTrapNames;
    for (auto index = static_cast<std::uint32_t>(trap); index > 0; --index) {
        while (*name++ != '\0') {
        }
    }
    send("\r\n*** trap: ");
    send(name);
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
