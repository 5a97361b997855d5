// The test board: fakes behind the kit's board functions, driven by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "kit/i2c.h"

namespace testboard {

// Thrown by ZelIdle: a program that reached its endless loop has halted.
struct Halted {};
// Thrown by the console when scripted input runs out (the real console would wait for ever).
struct InputExhausted {};

// Console "dbgu": bytes in, bytes out, with the device's CR -> LF and LF -> CR LF.
void setConsoleInput(const std::string& bytes);
std::string takeConsoleOutput();

// Timer: milliseconds since start; ZelSleep moves it on.
void setMilliseconds(std::uint32_t ms);
std::uint32_t milliseconds();
std::uint32_t totalSleptMs();
// After this many more sleeps the next one throws Halted (a way out of a program's loop).
void setSleepBudget(std::uint32_t sleeps);

// Heap: at most `bytes` more may be taken (SIZE_MAX: no limit).
void setHeapLimit(std::size_t bytes);
std::size_t heapInUse();

// I2C bus 0: each transfer goes to this handler (address, sent bytes, receive buffer, size)
// which answers the bytes received. Null: nothing answers.
using I2cHandler = std::function<std::int32_t(std::uint32_t address, const std::uint8_t* send,
                                              std::uint32_t sendLength, std::uint8_t* receive,
                                              std::uint32_t receiveSize)>;
void setI2cHandler(I2cHandler handler);
void setI2cStartFails(bool fails);

// Everything back to the state of a fresh board (registry, streams, fakes).
void reset();

}  // namespace testboard
