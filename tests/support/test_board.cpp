/*
 * Stands in for the board's console, timer, heap and I2C bus, so that a program can run under a
 * test's control. The variables of the unnamed namespace hold the whole simulated state: the
 * testboard functions set and read it, while the program reaches it through the zel functions and
 * the two operation tables. Waiting takes no real time, since a sleep just advances a counter.
 * That state outlives a single run, so reset() has to come between programs that must not affect
 * each other.
 */
#include "support/test_board.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "at91sam9xe/registers.h"
#include "kit/device.h"
#include "kit/stdio.h"
#include "kit/stdlib.h"
#include "kit/timer.h"

namespace {

std::deque<unsigned char> consoleIn;
std::string consoleOut;
std::uint32_t nowMs = 0;
std::uint32_t sleptMs = 0;
std::uint32_t sleepBudget = UINT32_MAX;
std::size_t heapLimit = SIZE_MAX;
std::size_t heapUsed = 0;
std::unordered_map<void*, std::size_t> heapBlocks;
testboard::I2cHandler i2cHandler;
bool i2cStartFails = false;

int consoleGetChar(zel::Device*) {
    // Throwing unwinds out of the program under test, so a read past the script ends the run
    // instead of blocking it.
    if (consoleIn.empty()) throw testboard::InputExhausted{};
    int ch = consoleIn.front();
    consoleIn.pop_front();
    return ch == '\r' ? '\n' : ch;
}

int consolePutChar(zel::Device*, int ch) {
    if (ch == '\n') consoleOut += '\r';
    consoleOut += static_cast<char>(ch);
    return ch;
}

const zel::DeviceOps consoleOps = {nullptr, consoleGetChar, consolePutChar};

int busStart(zel::I2cBus*) { return i2cStartFails ? -1 : 0; }

std::int32_t busTransfer(zel::I2cBus*, std::uint32_t address, const std::uint8_t* send,
                         std::uint32_t sendLength, std::uint8_t* receive, std::uint32_t receiveSize,
                         std::uint32_t) {
    // With no handler set, a transfer reports 0 bytes received rather than a negative error.
    if (!i2cHandler) return 0;
    return i2cHandler(address, send, sendLength, receive, receiveSize);
}

const zel::I2cBusOps busOps = {busStart, busTransfer};

}  // namespace

namespace zel {

Device devDebug = {"dbgu", at91::DBGU_BASE, at91::ID_SYSC, &consoleOps, nullptr, nullptr};
I2cBus i2cBus0At91 = {&busOps, nullptr, false, false};

void ZelSleep(std::uint32_t milliseconds) {
    // The budget is checked before time moves: with a budget of 2, two sleeps advance the clock
    // and the third throws, leaving it unchanged. UINT32_MAX is never counted down, so it means no
    // limit.
    if (sleepBudget == 0) throw testboard::Halted{};
    if (sleepBudget != UINT32_MAX) --sleepBudget;
    nowMs += milliseconds;
    sleptMs += milliseconds;
}
std::uint32_t ZelGetSeconds() { return nowMs / 1000u; }
std::uint32_t ZelGetMilliseconds() { return nowMs; }
void ZelIdle() { throw testboard::Halted{}; }

void* malloc(std::size_t size) {
    // Comparing with the room left avoids the sum heapUsed + size, which could wrap for a huge
    // request.
    if (size > heapLimit - heapUsed) return nullptr;
    // A request for 0 bytes still gets a distinct block that can be freed, but it is charged as 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    heapUsed += size;
    heapBlocks[block] = size;
    return block;
}

void* calloc(std::size_t count, std::size_t size) {
    // Refuses a product that would wrap and yield a block smaller than the caller asked for.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = zel::malloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

void free(void* block) {
    if (block == nullptr) return;
    auto it = heapBlocks.find(block);
    if (it == heapBlocks.end()) std::abort();  // not ours, or freed twice
    heapUsed -= it->second;
    heapBlocks.erase(it);
    std::free(block);
}

}  // namespace zel

namespace testboard {

void setConsoleInput(const std::string& bytes) { consoleIn.assign(bytes.begin(), bytes.end()); }

std::string takeConsoleOutput() {
    std::string out;
    out.swap(consoleOut);
    return out;
}

void setMilliseconds(std::uint32_t ms) { nowMs = ms; }
std::uint32_t milliseconds() { return nowMs; }
std::uint32_t totalSleptMs() { return sleptMs; }
void setSleepBudget(std::uint32_t sleeps) { sleepBudget = sleeps; }

void setHeapLimit(std::size_t bytes) {
    // The limit counts from current use: with 100 bytes taken, a limit of 50 stores 150, and
    // freeing blocks later makes more room.
    heapLimit = bytes == SIZE_MAX ? SIZE_MAX : heapUsed + bytes;
}
std::size_t heapInUse() { return heapUsed; }

void setI2cHandler(I2cHandler handler) { i2cHandler = std::move(handler); }
void setI2cStartFails(bool fails) { i2cStartFails = fails; }

void reset() {
    consoleIn.clear();
    consoleOut.clear();
    nowMs = 0;
    sleptMs = 0;
    sleepBudget = UINT32_MAX;
    heapLimit = SIZE_MAX;
    // A fresh board has a fresh heap: what the last program kept till reset goes.
    for (auto& [block, size] : heapBlocks) std::free(block);
    heapBlocks.clear();
    heapUsed = 0;
    i2cHandler = nullptr;
    i2cStartFails = false;
    zel::ZelRegisterDevice(&zel::devDebug, 0, 0);  // -1 once registered: that is fine
    zel::stdin->device = nullptr;
    zel::stdout->device = nullptr;
    zel::i2cBus0At91.started = false;
    zel::i2cBus0At91.held = false;
}

}  // namespace testboard
