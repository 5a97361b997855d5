// What the board's own parts offer each other: start-up steps, the interrupts, the system
// timer, the two threads, and the halt on a fault.
#pragma once

#include <cstdint>

#include "systimer/periods.h"

namespace zel::board {

// Start-up, in this order, before any thread runs.
void disableWatchdog();
void startMainClock();
void startInterrupts();
void startSystemTimer();
[[noreturn]] void startThreads();

// The application thread gives the processor to the idle thread until an interrupt handler
// calls wakeMain (one that came since the last wait counts). Called by that thread only.
void waitForWake();
// The same, telling the system timer what the thread waits for, and until when: the wait ends
// once ZelGetMilliseconds() - start >= length, if not before. When the period in force would end
// after that deadline it returns at once, and the caller polls. A wait may end early: callers
// test their condition and the time again.
void waitFor(systimer::Wait wait, std::uint32_t start = 0,
             std::uint32_t length = systimer::kNoDeadline);
// From interrupt handlers, after the state the thread waits on has changed.
void wakeMain();

// Faults that halt the board; the numbers are the vector code's.
enum class Trap : std::uint32_t {
    Undefined = 0,
    SoftwareInterrupt = 1,
    PrefetchAbort = 2,
    DataAbort = 3,
    Stack = 4,
};
// Interrupts off, on the trap stack: a stack found overwritten is not used again.
[[noreturn]] inline void halt(Trap trap, std::uint32_t address);

// The console's line settings and its raw output, shared with the halt report.
void setUpConsole(std::uintptr_t base);
void sendConsoleByte(std::uintptr_t base, std::uint32_t byte);  // waits until it can
// For the halt, interrupts masked: sets the console up when the program never did, and sends
// what its queue still holds, polled.
void prepareConsoleForHalt();

// The console's share of the SYSC source (the system timer's handler calls it).
void serveConsole();

}  // namespace zel::board

// The halt (vectors.S), the idle thread's sleep (interrupts.S), and the entries and handlers of
// the interrupt sources.
extern "C" {
[[noreturn]] void zel_halt(std::uint32_t trap, std::uint32_t address);
void zel_sleep_until(const volatile bool* flag);
void zel_irq_system();
void zel_irq_twi();
void zel_irq_spurious();
void zel_system_interrupt();
void zel_twi_interrupt();
}

namespace zel::board {

inline void halt(Trap trap, std::uint32_t address) {
    zel_halt(static_cast<std::uint32_t>(trap), address);
}

}  // namespace zel::board
