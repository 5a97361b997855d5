// The ROM's boot program, as the chip runs it when GPNVM 3 is clear: it brings up the main
// oscillator and the debug unit at 115200 baud 8N1, then serves the monitor's commands
// (monitor_command.h) on the DBGU. It is a model in C++, not ARM code, but everything it does
// to the chip goes through the board's bus, as the CPU's accesses do: the peripheral registers
// (so the DBGU, PMC and EEFC models check it as they check the firmware), the SRAM, and the
// flash addresses, where a word lands in the flash controller's latch buffer.
//
// Answers: in normal mode (after N#, and from reset) N# answers "\n\r", V# the version line,
// w/h/o the value as 4/2/1 raw bytes, least significant first; W/H/O/G answer nothing; S and R
// only speak XMODEM. In terminal mode (T#) the monitor echoes what it receives, values come as
// "\n\r0x12345678", and every answer, a refused command's too, ends with "\n\r>".
// G calls the code: when it returns (to the link register's address in the ROM) the monitor
// goes on, and answers as after any command ("\n\r>" in terminal mode, nothing in normal mode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "emulator/boot/monitor_command.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/boot/xmodem.h"

namespace sim::emu {

// The CPU's view of the address space. A false answer means that the access was refused and
// the run stops with that fault.
class MonitorBus {
public:
    virtual ~MonitorBus() = default;
    virtual bool read(std::uint32_t address, unsigned size, std::uint32_t& value) = 0;
    virtual bool write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
};

// Faults that a test asks the monitor to make, to see that a host notices.
struct MonitorFaults {
    unsigned dropReply = 0;                 // the answer with this number (from 1) is not sent
    std::optional<std::uint32_t> flipByte;  // every write of this byte lands inverted
    // The first answer once a command with this text ("WFFFFFA04,5A000103#") runs is not sent.
    std::string dropReplyAfter;
};

class RomMonitor {
public:
    static constexpr const char* kVersion = "ROM boot program model v1.0";
    // Work the model does per step, in processor cycles: a short loop of the real program.
    static constexpr std::uint64_t kCyclesPerStep = 16;
    static constexpr std::uint64_t kReceiveTimeoutTicks = VirtualClock::kTicksPerSecond;
    static constexpr std::uint64_t kSendStartTicks = 10 * VirtualClock::kTicksPerSecond;
    static constexpr std::uint64_t kSendTimeoutTicks = VirtualClock::kTicksPerSecond;

    RomMonitor(MonitorBus& bus, VirtualClock& clock, MonitorFaults faults);

    // The program starts again, as at a reset of the chip.
    void reset();
    void setFaults(MonitorFaults faults) { faults_ = faults; }
    // Does one piece of work; false when it waits for an event (a character, the transmitter,
    // the oscillator) or for deadline(): until then nothing it can see changes.
    bool step();
    std::optional<std::uint64_t> deadline() const;
    // Where G sends the processor, once the monitor has handed over.
    std::optional<std::uint32_t> takeJump();
    // The code that G called returned: the monitor serves commands again.
    void calledCodeReturned();
    // The command under way, for fault reports.
    const std::string& activity() const { return activity_; }

private:
    enum class Stage { Watchdog, Oscillator, MasterClock, MasterClockReady, Console, Serving };

    bool bringUp();
    void received(std::uint8_t byte);
    void execute(const MonitorCommand& command);
    void answer(const std::string& text);
    void prompt() { answer(""); }
    void transferEnded(xmodem::Outcome outcome);
    bool writeMemory(std::uint32_t address, unsigned size, std::uint32_t value);
    bool readMemory(std::uint32_t address, unsigned size, std::uint32_t& value);
    bool storeBlock(std::uint32_t address, const std::uint8_t* block);
    bool fetchBlock(std::uint32_t address, std::uint8_t* block, std::size_t count);

    MonitorBus& bus_;
    VirtualClock& clock_;
    MonitorFaults faults_;

    Stage stage_ = Stage::Watchdog;
    bool terminal_ = false;
    MonitorParser parser_;
    std::string out_;  // bytes waiting for the transmitter
    unsigned answers_ = 0;
    bool dropNextReply_ = false;
    std::variant<std::monostate, xmodem::Receiver, xmodem::Sender> transfer_;
    std::optional<std::uint32_t> jump_;
    bool handedOver_ = false;
    std::string activity_;
};

}  // namespace sim::emu
