// Embedded flash controller: the flash wait states, and the commands that program the flash
// from the latch buffer, erase it, and set its lock and GPNVM bits. Words written into the flash
// addresses fill the latch buffer; a page command then programs the page that FARG names. While
// a command runs the controller is busy (FRDY clear): no code may run from the flash, and a host
// that reads it sees the flash as it was before the command until the command ends.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "emulator/core/signal.h"
#include "emulator/peripherals/flash_store.h"
#include "emulator/peripherals/register_table.h"
#include "emulator/core/virtual_clock.h"

namespace sim::emu {

class Eefc final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'FA00;
    static constexpr std::uint32_t kFmr = 0x00;
    static constexpr std::uint32_t kFcr = 0x04;
    static constexpr std::uint32_t kFsr = 0x08;
    static constexpr std::uint32_t kFrr = 0x0C;

    static constexpr std::uint32_t kFmrFrdyInterrupt = bit(0);
    static constexpr unsigned kFmrFwsLow = 8;
    static constexpr std::uint32_t kFmrFwsMask = 0xFU << kFmrFwsLow;

    static constexpr unsigned kFcrKeyLow = 24;
    static constexpr std::uint32_t kFcrKey = 0x5A;
    static constexpr unsigned kFcrFargLow = 8;
    static constexpr unsigned kFcrFargWidth = 16;

    enum Command : std::uint32_t {
        kGetDescriptor = 0x00,
        kWritePage = 0x01,
        kWritePageLock = 0x02,
        kEraseWritePage = 0x03,
        kEraseWritePageLock = 0x04,
        kEraseAll = 0x05,
        kSetLockBit = 0x08,
        kClearLockBit = 0x09,
        kGetLockBits = 0x0A,
        kSetGpnvmBit = 0x0B,
        kClearGpnvmBit = 0x0C,
        kGetGpnvmBits = 0x0D,
    };

    static constexpr std::uint32_t kFsrFrdy = bit(0);
    static constexpr std::uint32_t kFsrFcmde = bit(1);
    static constexpr std::uint32_t kFsrFlocke = bit(2);

    // The flash's read access time: the vendor's start-up code gives 7 cycles at 99.3 MHz.
    static constexpr std::uint64_t kFlashAccessNs = 70;

    // How long the controller stays busy. The datasheet gives no figures, only "milliseconds
    // per page": the model takes 2 ms to program a page (or a lock or GPNVM bit) and twice that
    // when the page is erased first, so that a host polling FSR at 115200 baud (a `w` command
    // and its answer take 1.3 ms) finds the controller busy at least once per page; erase all
    // takes 10 ms. setBusyFactor() lengthens all of them (tests).
    static constexpr std::uint64_t kMillisecond = VirtualClock::kTicksPerSecond / 1000;
    static constexpr std::uint64_t kWritePageTicks = 2 * kMillisecond;
    static constexpr std::uint64_t kEraseWritePageTicks = 4 * kMillisecond;
    static constexpr std::uint64_t kEraseAllTicks = 10 * kMillisecond;
    static constexpr std::uint64_t kBitProgramTicks = 2 * kMillisecond;
    static constexpr unsigned kLongestBusyFactor = 1000;

    Eefc(VirtualClock& clock, FlashStore& store);

    std::string_view name() const override { return "EEFC"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x10; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;
    std::optional<std::uint64_t> nextEvent() override;
    std::optional<std::uint32_t> peekStatus(std::uint32_t offset) override;

    // Every command keeps the controller busy `factor` times as long (1 to kLongestBusyFactor).
    void setBusyFactor(unsigned factor) { busyFactor_ = factor; }

    // FMR.FWS: each flash read takes waitStates() + 1 cycles of MCK.
    std::uint32_t waitStates() const { return (fmr_ & kFmrFwsMask) >> kFmrFwsLow; }
    // A command runs: the flash cannot be read.
    bool busy() const { return clock_.now() < busyUntil_; }
    // A write into the flash addresses, offset bytes from the flash's start: a word into the
    // latch buffer at its place in the page.
    Reply latchWrite(std::uint32_t offset, unsigned size, std::uint32_t value);
    // A host's read of the flash byte at offset: while a command programs or erases it, the
    // byte as it was before the command.
    std::uint8_t hostRead(std::uint32_t offset) const;

    // The byte range of the flash that commands changed since the last call, if any: a CPU
    // that caches decoded instructions must forget them.
    struct Range {
        std::uint32_t first;
        std::uint32_t end;
    };
    std::optional<Range> takeChanged();

    // EEFC_FMR was written: the flash's wait states may have changed.
    Signal<> waitStatesChanged;
    // EEFC_FCR was taken (run, or ignored without its key): the controller may now be busy
    // and the flash changed.
    Signal<> commandWritten;

private:
    static const RegisterTable<Eefc>& registers();
    Reply writeFmr(std::uint32_t value);
    Reply writeFcr(std::uint32_t value);
    Reply readFsr();
    Reply readFrr();
    std::optional<std::uint32_t> peekFsr();

    void run(std::uint32_t command, std::uint32_t argument);
    bool programPage(std::uint32_t page, bool erase, bool lock);
    void changed(std::uint32_t first, std::uint32_t end);
    // The command changes [first, end) of the flash and keeps the controller busy for ticks.
    void startProgramming(std::uint32_t first, std::uint32_t end, std::uint64_t ticks);

    VirtualClock& clock_;
    FlashStore& store_;
    std::uint32_t fmr_ = 0;
    bool commandError_ = false;
    bool lockError_ = false;
    std::uint64_t busyUntil_ = 0;
    unsigned busyFactor_ = 1;
    // The bytes that the running command changes, as they were before it.
    std::uint32_t programmedFirst_ = 0;
    std::vector<std::uint8_t> beforeCommand_;
    std::array<std::uint8_t, FlashStore::kPageBytes> latch_{};
    std::deque<std::uint32_t> results_;
    std::optional<Range> changed_;
};

}  // namespace sim::emu
