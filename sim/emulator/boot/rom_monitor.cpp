/*
 * Runs the boot program as a state machine that the caller turns with step(): first the bring-up
 * stages, one at a time, then a loop that handles at most one event per call. Received bytes go to
 * the running XMODEM transfer if there is one, otherwise through the parser to execute(). Echoes,
 * answers and XMODEM bytes are queued in out_, which step() sends byte by byte. A G command only
 * stores its target; takeJump() releases it once queue and transmitter are empty, and
 * calledCodeReturned() resumes the service afterwards.
 */
#include "emulator/boot/rom_monitor.h"

#include <cstdio>
#include <utility>

#include "emulator/peripherals/dbgu.h"
#include "emulator/peripherals/pio.h"
#include "emulator/peripherals/pmc.h"
#include "emulator/peripherals/wdt.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kEefcFmr = 0xFFFF'FA00;
// One wait state: two cycles of 54 ns cover the flash's access time at 18.432 MHz.
constexpr std::uint32_t kEefcFmrOneWaitState = 1U << 8;
constexpr std::uint32_t kOscillatorStartup = 64;  // x 8 slow-clock cycles, 15.6 ms
constexpr std::uint32_t kConsoleDivisor = 10;     // 18.432 MHz / (16 x 10) = 115200 baud
constexpr std::uint32_t kConsolePins = bit(Dbgu::kPinDrxd) | bit(Dbgu::kPinDtxd);

// Two digits for each byte of the access, leading zeros included: 0x2A with size 2 gives "0x002A".
std::string hexValue(std::uint32_t value, unsigned size) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(2 * size), value);
    return text;
}

// The command as a host would have sent it.
std::string describe(const MonitorCommand& command) {
    // dropReplyAfter is compared with this text, so a fault must be written the same way:
    // upper-case hex without leading zeros, and a read as "w200000,#".
    char text[40];
    switch (command.letter) {
    case 'N':
    case 'T':
    case 'V':
        std::snprintf(text, sizeof text, "%c#", command.letter);
        break;
    case 'G':
        std::snprintf(text, sizeof text, "G%X#", command.address);
        break;
    case 'W':
    case 'H':
    case 'O':
    case 'R':
        std::snprintf(text, sizeof text, "%c%X,%X#", command.letter, command.address,
                      command.value);
        break;
    default:
        std::snprintf(text, sizeof text, "%c%X,#", command.letter, command.address);
        break;
    }
    return text;
}

}  // namespace

RomMonitor::RomMonitor(MonitorBus& bus, VirtualClock& clock, MonitorFaults faults)
    : bus_(bus), clock_(clock), faults_(faults) {}

void RomMonitor::reset() {
    stage_ = Stage::Watchdog;
    terminal_ = false;
    parser_.clear();
    out_.clear();
    transfer_ = std::monostate{};
    jump_.reset();
    handedOver_ = false;
    activity_ = "start-up";
}

std::optional<std::uint64_t> RomMonitor::deadline() const {
    if (const auto* receiver = std::get_if<xmodem::Receiver>(&transfer_)) {
        return receiver->deadline();
    }
    if (const auto* sender = std::get_if<xmodem::Sender>(&transfer_)) {
        return sender->deadline();
    }
    // Without a transfer nothing times out: the monitor waits for a character as long as it takes.
    return std::nullopt;
}

// Yields the target once and forgets it; a jump_ left set would make step() hand over again when
// the monitor resumes. While a G still waits for the output to drain, this gives nothing.
std::optional<std::uint32_t> RomMonitor::takeJump() {
    if (!handedOver_) {
        return std::nullopt;
    }
    handedOver_ = false;
    const std::optional<std::uint32_t> target = jump_;
    jump_.reset();
    return target;
}

void RomMonitor::calledCodeReturned() {
    activity_ = "waiting for a command";
    prompt();
}

// The chip's own start-up, as the boot program needs it: the watchdog off (it would reset the
// chip in the middle of a long transfer), MCK on the main oscillator with the wait state that
// clock needs set first, the debug unit's pins and line.
bool RomMonitor::bringUp() {
    std::uint32_t status = 0;
    // Each call tries one stage. False leaves stage_ where it was, so the next step() polls the
    // status again or repeats the stage's writes.
    switch (stage_) {
    case Stage::Watchdog:
        if (!bus_.write(Wdt::kBase + Wdt::kMr, 4, Wdt::kMrWddis) ||
            !bus_.write(Pmc::kBase + Pmc::kCkgrMor, 4,
                        Pmc::kMorMoscen | kOscillatorStartup << Pmc::kMorOscountLow)) {
            return false;
        }
        stage_ = Stage::Oscillator;
        return true;
    case Stage::Oscillator:
        // MCK may move to the main oscillator only when that is stable, so the next stage waits
        // for MOSCS.
        if (!bus_.read(Pmc::kBase + Pmc::kSr, 4, status) || (status & Pmc::kSrMoscs) == 0) {
            return false;
        }
        stage_ = Stage::MasterClock;
        return true;
    case Stage::MasterClock:
        if (!bus_.write(kEefcFmr, 4, kEefcFmrOneWaitState) ||
            !bus_.write(Pmc::kBase + Pmc::kMckr, 4, Pmc::kCssMain << Pmc::kMckrCssLow)) {
            return false;
        }
        stage_ = Stage::MasterClockReady;
        return true;
    case Stage::MasterClockReady:
        if (!bus_.read(Pmc::kBase + Pmc::kSr, 4, status) || (status & Pmc::kSrMckrdy) == 0) {
            return false;
        }
        stage_ = Stage::Console;
        return true;
    case Stage::Console: {
        // Peripheral A is selected before PDR takes the pins from the PIO, so they go straight to
        // the debug unit. The receiver and transmitter are reset before the mode and divisor
        // change, and enabled last.
        const bool ok = bus_.write(Pio::kBaseB + Pio::kAsr, 4, kConsolePins) &&
                        bus_.write(Pio::kBaseB + Pio::kPdr, 4, kConsolePins) &&
                        bus_.write(Dbgu::kBase + Dbgu::kCr, 4, Dbgu::kCrRstrx | Dbgu::kCrRsttx) &&
                        bus_.write(Dbgu::kBase + Dbgu::kMr, 4, Dbgu::kParNone << Dbgu::kMrParLow) &&
                        bus_.write(Dbgu::kBase + Dbgu::kBrgr, 4, kConsoleDivisor) &&
                        bus_.write(Dbgu::kBase + Dbgu::kCr, 4, Dbgu::kCrRxen | Dbgu::kCrTxen);
        if (ok) {
            stage_ = Stage::Serving;
            activity_ = "waiting for a command";
        }
        return ok;
    }
    case Stage::Serving:
        break;
    }
    return false;
}

bool RomMonitor::step() {
    // Waiting steps are charged too, so time moves on even when this call finds nothing to do.
    clock_.advance(kCyclesPerStep * clock_.ticksPerInstruction());
    if (stage_ != Stage::Serving) {
        return bringUp();
    }
    std::uint32_t status = 0;
    if (!bus_.read(Dbgu::kBase + Dbgu::kSr, 4, status)) {
        return false;
    }
    // Pending output comes first: no byte is read and no deadline looked at until the queue is
    // empty, so an answer is queued out completely before the next command is taken.
    if (!out_.empty()) {
        if ((status & Dbgu::kSrTxrdy) == 0) {
            return false;
        }
        const auto byte = static_cast<std::uint8_t>(out_.front());
        out_.erase(0, 1);
        return bus_.write(Dbgu::kBase + Dbgu::kThr, 4, byte);
    }
    if (jump_) {
        // The answer is out; the last character leaves the shifter before the jump.
        if ((status & Dbgu::kSrTxempty) == 0) {
            return false;
        }
        handedOver_ = true;
        return true;
    }
    if ((status & Dbgu::kSrRxrdy) != 0) {
        std::uint32_t byte = 0;
        if (!bus_.read(Dbgu::kBase + Dbgu::kRhr, 4, byte)) {
            return false;
        }
        received(static_cast<std::uint8_t>(byte));
        return true;
    }
    // Reached only when no character is waiting, so a byte that is there right at the deadline
    // still counts and the time-out is not taken.
    if (const std::optional<std::uint64_t> due = deadline(); due && clock_.now() >= *due) {
        xmodem::Outcome outcome = xmodem::Outcome::Running;
        if (auto* receiver = std::get_if<xmodem::Receiver>(&transfer_)) {
            outcome = receiver->timeout(clock_.now(), out_);
        } else if (auto* sender = std::get_if<xmodem::Sender>(&transfer_)) {
            outcome = sender->timeout(clock_.now(), out_);
        }
        transferEnded(outcome);
        return true;
    }
    return false;
}

void RomMonitor::received(std::uint8_t byte) {
    xmodem::Outcome outcome = xmodem::Outcome::Running;
    // While a transfer runs, each byte belongs to it: a '#' in the data is neither echoed nor
    // parsed.
    if (auto* receiver = std::get_if<xmodem::Receiver>(&transfer_)) {
        outcome = receiver->byte(byte, clock_.now(), out_);
    } else if (auto* sender = std::get_if<xmodem::Sender>(&transfer_)) {
        outcome = sender->byte(byte, clock_.now(), out_);
    } else {
        // Echoed before parsing, so that the '#' stands in out_ ahead of the answer it triggers.
        if (terminal_) {
            out_.push_back(static_cast<char>(byte));
        }
        switch (parser_.feed(static_cast<char>(byte))) {
        case MonitorParser::Step::Pending:
            break;
        case MonitorParser::Step::Complete:
            execute(parser_.command());
            break;
        case MonitorParser::Step::Refused:
            prompt();
            break;
        }
        return;
    }
    transferEnded(outcome);
}

void RomMonitor::transferEnded(xmodem::Outcome outcome) {
    if (outcome == xmodem::Outcome::Running) {
        return;
    }
    // What the transfer queued last, an ACK or the CANs, is already in out_ and goes out before
    // the prompt. Done and Failed are treated alike from here on.
    transfer_ = std::monostate{};
    activity_ = "waiting for a command";
    prompt();
}

void RomMonitor::answer(const std::string& text) {
    std::string reply = terminal_ ? text + "\n\r>" : text;
    // In normal mode an empty text is no answer and is not counted, so dropReply numbers only
    // replies that have bytes. On a fresh monitor with dropReply 2, the sequence N#, a W command,
    // V# loses the version line.
    if (reply.empty()) {
        return;
    }
    if (++answers_ == faults_.dropReply || std::exchange(dropNextReply_, false)) {
        return;
    }
    out_ += reply;
}

void RomMonitor::execute(const MonitorCommand& command) {
    // Set before any access, so that a fault report names this command.
    activity_ = "command " + describe(command);
    // The flag waits for the next reply that has bytes. In normal mode W answers nothing, so after
    // a matching W it is the following command's reply that is lost; in terminal mode it is the
    // prompt of W itself.
    if (!faults_.dropReplyAfter.empty() && describe(command) == faults_.dropReplyAfter) {
        dropNextReply_ = true;
    }
    const unsigned size = accessSize(command.letter);
    // Size 0 is tested first, as the remainder would otherwise divide by zero. W200002,1# gives
    // 0x200002 % 4 = 2 and gets just the prompt, without touching the bus.
    if (size != 0 && command.address % size != 0) {
        prompt();  // the core cannot make an unaligned access of this width
        return;
    }
    switch (command.letter) {
    case 'N':
        // The mode changes before the answer is made, so N# already replies without the '>' and T#
        // already with it.
        terminal_ = false;
        answer("\n\r");
        return;
    case 'T':
        terminal_ = true;
        answer("");
        return;
    case 'V':
        answer(terminal_ ? std::string("\n\r") + kVersion : std::string(kVersion) + "\n\r");
        return;
    case 'W':
    case 'H':
    case 'O':
        // A refused write gets no prompt, because the run stops with the bus's fault.
        if (writeMemory(command.address, size, command.value)) {
            prompt();
        }
        return;
    case 'w':
    case 'h':
    case 'o': {
        std::uint32_t value = 0;
        if (!readMemory(command.address, size, value)) {
            return;
        }
        if (terminal_) {
            answer("\n\r" + hexValue(value, size));
        } else {
            std::string raw;
            // The cast keeps the low byte of each shift: 0x12345678 goes out as 78 56 34 12.
            for (unsigned i = 0; i < size; ++i) {
                raw.push_back(static_cast<char>(value >> (8 * i)));
            }
            answer(raw);
        }
        return;
    }
    case 'S': {
        const std::uint32_t base = command.address;
        // base is copied into the closure, as the transfer goes on long after execute() has
        // returned. The prompt is left to transferEnded(), so that it cannot mix with the
        // protocol's bytes.
        auto& receiver = transfer_.emplace<xmodem::Receiver>(
            [this, base](std::uint32_t offset, const std::uint8_t* block) {
                return storeBlock(base + offset, block);
            },
            kReceiveTimeoutTicks);
        receiver.start(clock_.now(), out_);
        return;
    }
    case 'R': {
        const std::uint32_t base = command.address;
        // Summed in 64 bits, since a 32-bit sum would wrap and pass. Base 0xFFFFFF00 with length
        // 0x100 ends exactly at the top of the address space and is accepted; length 0x101 is
        // refused.
        if (std::uint64_t{base} + command.value > 0x1'0000'0000ULL) {
            prompt();
            return;
        }
        auto& sender = transfer_.emplace<xmodem::Sender>(
            [this, base](std::uint32_t offset, std::uint8_t* block, std::size_t count) {
                return fetchBlock(base + offset, block, count);
            },
            command.value, kSendStartTicks, kSendTimeoutTicks);
        sender.start(clock_.now());
        return;
    }
    case 'G':
        // Only noted here: step() first empties out_, which in terminal mode may still hold the
        // command's echo.
        jump_ = command.address;
        return;
    default:
        prompt();
        return;
    }
}

bool RomMonitor::writeMemory(std::uint32_t address, unsigned size, std::uint32_t value) {
    // The unsigned difference is both the range test and the byte's position. With flipByte
    // 0x200002 and a word at 0x200000 it is 2, so bits 16 to 23 are inverted; a flipByte below
    // address wraps to a huge number and fails the test.
    if (faults_.flipByte && *faults_.flipByte - address < size) {
        value ^= 0xFFU << (8 * (*faults_.flipByte - address));
    }
    return bus_.write(address, size, value);
}

bool RomMonitor::readMemory(std::uint32_t address, unsigned size, std::uint32_t& value) {
    return bus_.read(address, size, value);
}

// Whole words where the address allows, as the latch buffer of the flash takes only words.
bool RomMonitor::storeBlock(std::uint32_t address, const std::uint8_t* block) {
    for (std::size_t i = 0; i < xmodem::kBlockBytes;) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // From 0x200002 a block goes out as two bytes, 31 words and two bytes. A refusal stops the
        // loop, and what was written before it stays written.
        if (at % 4 == 0 && xmodem::kBlockBytes - i >= 4) {
            const std::uint32_t word = static_cast<std::uint32_t>(block[i]) |
                                       static_cast<std::uint32_t>(block[i + 1]) << 8 |
                                       static_cast<std::uint32_t>(block[i + 2]) << 16 |
                                       static_cast<std::uint32_t>(block[i + 3]) << 24;
            if (!writeMemory(at, 4, word)) {
                return false;
            }
            i += 4;
        } else {
            if (!writeMemory(at, 1, block[i])) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

bool RomMonitor::fetchBlock(std::uint32_t address, std::uint8_t* block, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // Never reads beyond count: ten bytes from an aligned address take two words and two
        // single bytes.
        const unsigned size = at % 4 == 0 && count - i >= 4 ? 4 : 1;
        std::uint32_t value = 0;
        if (!readMemory(at, size, value)) {
            return false;
        }
        for (unsigned k = 0; k < size; ++k) {
            block[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
        i += size;
    }
    return true;
}

}  // namespace sim::emu
