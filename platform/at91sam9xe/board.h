// What the board's own parts offer each other: start-up steps, the system timer, the two
// threads, and the halt on a fault.
#pragma once

#include <cstdint>

namespace zel::board {

// Start-up, in this order, before any thread runs.
void disableWatchdog();
void startMainClock();
void startSystemTimer();
[[noreturn]] void startThreads();

// Takes the timer periods elapsed since the last call into the uptime counters.
void pollSystemTimer();
// Waits at least this long on the system timer's counter, in whatever thread.
void delayMicroseconds(std::uint32_t microseconds);

// The calling thread gives the processor to the idle thread: for the given time, or for one
// pass of the idle loop. Outside the application thread both return at once after polling.
void sleepThread(std::uint32_t milliseconds);
void yieldThread();

// Faults that halt the board; the numbers are the vector code's.
enum class Trap : std::uint32_t {
    Undefined = 0,
    SoftwareInterrupt = 1,
    PrefetchAbort = 2,
    DataAbort = 3,
    Irq = 4,
    Fiq = 5,
    Stack = 6,
};
[[noreturn]] void halt(Trap trap, std::uint32_t address);

// The console's line settings and its raw output, shared with the halt report, which sets the
// console up itself when the program never did.
void setUpConsole(std::uintptr_t base);
bool consoleIsUp();
void sendConsoleByte(std::uintptr_t base, std::uint32_t byte);  // waits until it can

}  // namespace zel::board
