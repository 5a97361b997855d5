// Two threads switched cooperatively: "main" runs the program; "idle" runs while main sleeps
// or waits and polls the system timer until main may run again. No interrupts are used, so a
// thread keeps the processor until it sleeps, waits or yields.
#include <cstddef>
#include <cstdint>

#include "board.h"
#include "kit/app.h"
#include "kit/timer.h"
#include "stacks.h"

extern "C" void zel_switch_context(std::uintptr_t* savedSp, std::uintptr_t resumeSp);
extern "C" void zel_thread_start();

namespace zel {

// Named for the board emulator, which reports each stack's high-water mark.
extern "C" {
[[gnu::section(".bss.zel_stack_main")]] alignas(8) std::uint32_t
    zel_stack_main[board::kMainStackBytes / sizeof(std::uint32_t)];
[[gnu::section(".bss.zel_stack_idle")]] alignas(8) std::uint32_t
    zel_stack_idle[board::kIdleStackBytes / sizeof(std::uint32_t)];
}

namespace board {

namespace {

inline constexpr std::uint32_t kStackPaint = 0xA5A5'A5A5u;
inline constexpr std::uint32_t kStackGuard = 0x57AC'C0DEu;
inline constexpr std::uint8_t kMainPriority = 128;
inline constexpr std::uint8_t kIdlePriority = 254;  // lower numbers run first

// What zel_switch_context keeps on a stack: r4-r11, then the address to resume at.
inline constexpr std::size_t kSavedRegisters = 8;
inline constexpr std::size_t kSwitchFrameWords = kSavedRegisters + 1;
inline constexpr std::size_t kEntryRegister = 0;  // r4: zel_thread_start calls it

struct Thread {
    const char* name;
    std::uint32_t* stack;  // lowest word: the guard
    std::size_t stackWords;
    std::uint8_t priority;
    void (*entry)();
    std::uintptr_t savedSp;
    bool sleeping;
    std::uint32_t sleepStart;  // milliseconds
    std::uint32_t sleepLength;
};

[[noreturn]] void runMain() { app::main(); }

[[noreturn]] void runIdle();

constexpr std::size_t kMainStackWords = sizeof zel_stack_main / sizeof zel_stack_main[0];
constexpr std::size_t kIdleStackWords = sizeof zel_stack_idle / sizeof zel_stack_idle[0];

constinit Thread mainThread =
    {"main", zel_stack_main, kMainStackWords, kMainPriority, runMain, 0, false, 0, 0};
constinit Thread idleThread =
    {"idle", zel_stack_idle, kIdleStackWords, kIdlePriority, runIdle, 0, false, 0, 0};
Thread* const threads[] = {&mainThread, &idleThread};
constinit Thread* running = nullptr;

void checkGuard(const Thread& thread) {
    if (thread.stack[0] != kStackGuard) {
        const auto guard = reinterpret_cast<std::uintptr_t>(thread.stack);
        halt(Trap::Stack, static_cast<std::uint32_t>(guard));
    }
}

// Paints the stack for the high-water mark, sets the guard, and leaves a switch frame on top
// that resumes at zel_thread_start, which calls the thread's entry.
void prepare(Thread& thread) {
    for (std::size_t i = 0; i < thread.stackWords; ++i) thread.stack[i] = kStackPaint;
    thread.stack[0] = kStackGuard;
    std::uint32_t* frame = thread.stack + (thread.stackWords - kSwitchFrameWords);
    for (std::size_t i = 0; i < kSavedRegisters; ++i) frame[i] = 0;
    frame[kEntryRegister] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(thread.entry));
    frame[kSavedRegisters] =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&zel_thread_start));
    thread.savedSp = reinterpret_cast<std::uintptr_t>(frame);
}

void switchTo(Thread& next) {
    for (const Thread* thread : threads) checkGuard(*thread);
    Thread& current = *running;
    running = &next;
    zel_switch_context(&current.savedSp, next.savedSp);
}

bool isReady(const Thread& thread) { return !thread.sleeping; }

void wakeSleepers() {
    const std::uint32_t now = ZelGetMilliseconds();
    for (Thread* thread : threads) {
        if (thread->sleeping && now - thread->sleepStart >= thread->sleepLength) {
            thread->sleeping = false;
        }
    }
}

// The ready thread first in priority; the idle thread is always ready.
void schedule() {
    Thread* best = &idleThread;
    for (Thread* thread : threads) {
        if (isReady(*thread) && thread->priority < best->priority) best = thread;
    }
    if (best != running) switchTo(*best);
}

[[noreturn]] void runIdle() {
    for (;;) {
        pollSystemTimer();
        wakeSleepers();
        schedule();
    }
}

bool inApplicationThread() { return running == &mainThread; }

}  // namespace

void startThreads() {
    for (Thread* thread : threads) prepare(*thread);
    running = &mainThread;
    std::uintptr_t startUpSp = 0;  // the start-up context is never resumed
    zel_switch_context(&startUpSp, mainThread.savedSp);
    for (;;) pollSystemTimer();
}

void sleepThread(std::uint32_t milliseconds) {
    if (!inApplicationThread()) {
        const std::uint32_t start = ZelGetMilliseconds();
        while (ZelGetMilliseconds() - start < milliseconds) {
        }
        return;
    }
    mainThread.sleepStart = ZelGetMilliseconds();
    mainThread.sleepLength = milliseconds;
    mainThread.sleeping = true;
    schedule();
}

void yieldThread() {
    if (!inApplicationThread()) {
        pollSystemTimer();
        return;
    }
    switchTo(idleThread);
}

}  // namespace board

void ZelSleep(std::uint32_t milliseconds) { board::sleepThread(milliseconds); }

}  // namespace zel
