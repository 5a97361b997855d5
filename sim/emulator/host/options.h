// The command line of emulate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/core/virtual_clock.h"
#include "emulator/i2c/faulty_bus.h"
#include "emulator/peripherals/dbgu.h"

namespace sim::emu {

struct Options {
    std::string image;                     // an ELF file or a raw .bin for 0x0020_0000
    std::optional<std::string> flashFile;  // --flash: the board boots from this flash file
    bool erase = false;                    // the flash file erased first, as by the erase pin
    std::optional<std::string> rtcImage;   // default: the host board's chip image
    bool noRtc = false;
    std::optional<std::string> input;
    std::optional<std::uint64_t> stopAt;  // virtual ticks
    bool realtime = false;
    std::optional<std::string> traceI2c;    // the I2C trace file
    std::optional<std::string> reportPath;  // the JSON report
    std::optional<std::string> vcd;         // the wires as a Value Change Dump
    std::uint64_t vcdTicks = 60 * VirtualClock::kTicksPerSecond;  // virtual time the dump covers
    bool vcdTicksGiven = false;
    std::optional<std::uint16_t> gdbPort;  // the debugger's port on 127.0.0.1
    bool allowResets = false;              // a watchdog reset is expected, not a fault
    std::vector<I2cFault> i2cFaults;       // --i2c-fault, in the order given
    bool pty = false;                      // the console on a pseudo-terminal
    bool noWait = false;  // the board starts at once, not when a client opens the pty
    InputPace inputPace = InputPace::LineRate;  // how console bytes reach the receiver
    // Test-only faults of the ROM boot program (--monitor-fault).
    unsigned monitorDropReply = 0;
    std::optional<std::uint32_t> monitorFlipByte;
    std::string monitorDropReplyAfter;
    // Test-only: the flash controller stays busy this many times as long (--flash-busy-factor).
    unsigned flashBusyFactor = 1;
    bool help = false;
};

// nullopt with error when the arguments make no sense (bad usage: exit status 2).
std::optional<Options> parseOptions(int argc, const char* const argv[], std::string& error);
const char* usageText();

}  // namespace sim::emu
