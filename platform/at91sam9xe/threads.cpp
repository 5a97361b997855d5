// Two threads switched cooperatively: "main" (priority 128) runs the program; "idle" (priority
// 254, lower numbers first) runs while main waits, and sleeps the core between interrupts until
// a handler wakes main. Handlers never switch threads: all they can do is make main ready, and
// idle gives way to it as soon as it is.
#include <cstddef>
#include <cstdint>

#include "board.h"
#include "kit/app.h"
#include "stacks.h"

extern "C" void zel_switch_context(std::uintptr_t* savedSp, std::uintptr_t resumeSp);
extern "C" [[noreturn]] void zel_resume(std::uintptr_t resumeSp);
extern "C" void zel_thread_start();

namespace zel {

// Named for the board emulator, which reports each stack's high-water mark.
extern "C" {
[[gnu::section(".bss.zel_stack_main")]] alignas(8) std::uint32_t
    zel_stack_main[board::kMainStackBytes / sizeof(std::uint32_t)];
[[gnu::section(".bss.zel_stack_idle")]] alignas(8) std::uint32_t
    zel_stack_idle[board::kIdleStackBytes / sizeof(std::uint32_t)];
[[gnu::section(".bss.zel_stack_irq")]] alignas(8) std::uint32_t
    zel_stack_irq[board::kIrqStackBytes / sizeof(std::uint32_t)];
}

namespace board {

namespace {

inline constexpr std::uint32_t kStackPaint = 0xA5A5'A5A5u;
inline constexpr std::uint32_t kStackGuard = 0x57AC'C0DEu;

// What zel_switch_context keeps on a stack: r4-r11, then the address to resume at.
inline constexpr std::size_t kSavedRegisters = 8;
inline constexpr std::size_t kSwitchFrameWords = kSavedRegisters + 1;
inline constexpr std::size_t kEntryRegister = 0;  // r4: zel_thread_start calls it

struct Scheduler {
    std::uintptr_t mainSp;  // saved while the thread does not run
    std::uintptr_t idleSp;
    volatile bool mainWoken;  // set by handlers, cleared by main once it has seen it
};

constinit Scheduler scheduler = {0, 0, false};

// Each stack's lowest word is its guard.
constexpr std::uint32_t* kGuardedStacks[] = {zel_stack_main, zel_stack_idle, zel_stack_irq};

[[gnu::noinline]] void paint(std::uint32_t* stack, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes / sizeof stack[0]; ++i) stack[i] = kStackPaint;
    stack[0] = kStackGuard;
}

// Paints the stack for the high-water mark, sets the guard, and leaves a switch frame on top
// that resumes at zel_thread_start, which calls the thread's entry.
[[gnu::noinline]] std::uintptr_t prepare(std::uint32_t* stack, std::size_t bytes, void (*entry)()) {
    paint(stack, bytes);
    std::uint32_t* frame = stack + (bytes / sizeof stack[0] - kSwitchFrameWords);
    frame[kEntryRegister] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry));
    frame[kSavedRegisters] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&zel_thread_start));
    return reinterpret_cast<std::uintptr_t>(frame);
}

// Every switch first checks the guards.
void switchStacks(std::uintptr_t* savedSp, std::uintptr_t resumeSp) {
    for (const std::uint32_t* stack : kGuardedStacks) {
        if (stack[0] != kStackGuard) {
            halt(Trap::Stack, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(stack)));
        }
    }
    zel_switch_context(savedSp, resumeSp);
}

[[noreturn]] void runMain() { app::main(); }

[[noreturn]] void runIdle() {
    for (;;) {
        zel_sleep_until(&scheduler.mainWoken);
        switchStacks(&scheduler.idleSp, scheduler.mainSp);
    }
}

}  // namespace

void startThreads() {
    scheduler.mainSp = prepare(zel_stack_main, sizeof zel_stack_main, runMain);
    scheduler.idleSp = prepare(zel_stack_idle, sizeof zel_stack_idle, runIdle);
    paint(zel_stack_irq, sizeof zel_stack_irq);
    zel_resume(scheduler.mainSp);
}

void waitForWake() {
    if (!scheduler.mainWoken) switchStacks(&scheduler.mainSp, scheduler.idleSp);
    scheduler.mainWoken = false;
}

void wakeMain() { scheduler.mainWoken = true; }

}  // namespace board

}  // namespace zel
