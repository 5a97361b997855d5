/*
 * Simulates the flash controller: a command changes the flash store at once, and only the time it
 * takes is simulated, by busyUntil_ against the clock. Words written to the flash gather in the
 * latch, and a key-checked write to FCR sends run() to program, erase, lock or answer. Until the
 * time is over further commands are refused and hostRead() shows the bytes saved before the
 * change. Errors wait in flags for a read of FSR, answers in a queue for reads of FRR, and
 * takeChanged() tells which bytes a CPU's cache must drop.
 */
#include "emulator/peripherals/eefc.h"

#include <algorithm>

#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kFmrKnownBits = Eefc::kFmrFrdyInterrupt | Eefc::kFmrFwsMask;
constexpr std::uint32_t kLockRegionBytes = FlashStore::kPagesPerLockRegion * FlashStore::kPageBytes;
// The flash's identifier is not among the board's facts; the descriptor answers 0 for it.
constexpr std::uint32_t kFlashId = 0;
constexpr std::uint32_t kPlanes = 1;

}  // namespace

Eefc::Eefc(VirtualClock& clock, FlashStore& store) : clock_(clock), store_(store) { reset(); }

// The store with its lock and GPNVM bits is left alone, and so is changed_, so a change not yet
// taken is still reported.
void Eefc::reset() {
    registers().reset(*this);
    commandError_ = false;
    lockError_ = false;
    busyUntil_ = 0;
    beforeCommand_.clear();
    latch_.fill(FlashStore::kErased);
    results_.clear();
}

const RegisterTable<Eefc>& Eefc::registers() {
    // clang-format off
    static constexpr Register<Eefc> kRows[] = {
        {.name = "EEFC_FMR", .offset = kFmr, .access = Access::ReadWrite,
         .served = kFmrKnownBits, .stored = &Eefc::fmr_, .write = &Eefc::writeFmr},
        {.name = "EEFC_FCR", .offset = kFcr, .access = Access::WriteOnly,
         .write = &Eefc::writeFcr},
        {.name = "EEFC_FSR", .offset = kFsr, .access = Access::ReadOnly, .read = &Eefc::readFsr,
         .peek = &Eefc::peekFsr},
        {.name = "EEFC_FRR", .offset = kFrr, .access = Access::ReadOnly, .read = &Eefc::readFrr},
    };
    // clang-format on
    static constexpr RegisterTable<Eefc> kTable{kRows};
    return kTable;
}

Reply Eefc::read(std::uint32_t offset) { return registers().read(*this, offset); }

Reply Eefc::write(std::uint32_t offset, std::uint32_t value) {
    return registers().write(*this, offset, value);
}

std::optional<std::uint32_t> Eefc::peekStatus(std::uint32_t offset) {
    return registers().peek(*this, offset);
}

Reply Eefc::writeFmr(std::uint32_t value) {
    fmr_ = value;
    // Raised after the new value is stored, as a listener that calls waitStates() must see it:
    // 0x600 gives 6.
    waitStatesChanged.raise();
    return Reply::ok();
}

Reply Eefc::writeFcr(std::uint32_t value) {
    if (busy()) {
        return Reply::refused(
            "EEFC_FCR written while a command runs (EEFC_FSR FRDY clear): wait for FRDY");
    }
    if (field(value, kFcrKeyLow, 8) != kFcrKey) {
        commandError_ = true;  // ignored
        commandWritten.raise();
        return Reply::ok();
    }
    // 0x5A000503 has the key, command 3 and argument 5: erase and write page 5.
    run(field(value, 0, 8), field(value, kFcrFargLow, kFcrFargWidth));
    commandWritten.raise();
    return Reply::ok();
}

std::optional<std::uint32_t> Eefc::peekFsr() {
    std::uint32_t sr = busy() ? 0 : kFsrFrdy;
    sr |= commandError_ ? kFsrFcmde : 0;
    sr |= lockError_ ? kFsrFlocke : 0;
    return sr;
}

Reply Eefc::readFsr() {
    const std::uint32_t sr = *peekFsr();
    // The error flags are cleared by reading them.
    commandError_ = false;
    lockError_ = false;
    return Reply::statusValue(sr, sr);
}

Reply Eefc::readFrr() {
    // One word per read, and 0 once the answer is used up.
    if (results_.empty()) {
        return Reply::ok(0);
    }
    const std::uint32_t value = results_.front();
    results_.pop_front();
    return Reply::ok(value);
}

Reply Eefc::latchWrite(std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (size != 4 || offset % 4 != 0) {
        return Reply::refused("the flash's latch buffer takes aligned 32-bit words only");
    }
    // Only the place within the page counts; which page is programmed comes from the command's
    // argument. Bytes go in low first: 0x11223344 puts 0x44 at the lowest address.
    const std::uint32_t at = offset % FlashStore::kPageBytes;
    for (unsigned i = 0; i < 4; ++i) {
        latch_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return Reply::ok();
}

void Eefc::changed(std::uint32_t first, std::uint32_t end) {
    if (changed_) {
        // One range covers all changes, gaps included: [0, 512) and [1024, 1536) become [0, 1536).
        changed_->first = std::min(changed_->first, first);
        changed_->end = std::max(changed_->end, end);
    } else {
        changed_ = Range{first, end};
    }
}

void Eefc::startProgramming(std::uint32_t first, std::uint32_t end, std::uint64_t ticks) {
    programmedFirst_ = first;
    // Copies the old bytes, so callers must call this before they change the store. An empty range
    // only starts the busy time.
    beforeCommand_.assign(store_.bytes.begin() + first, store_.bytes.begin() + end);
    busyUntil_ = clock_.now() + ticks * busyFactor_;
}

std::uint8_t Eefc::hostRead(std::uint32_t offset) const {
    // The unsigned difference tests both ends at once: with a first byte of 1024, offset 1000
    // wraps to 4294967272 and fails.
    if (busy() && offset - programmedFirst_ < beforeCommand_.size()) {
        return beforeCommand_[offset - programmedFirst_];
    }
    return store_.bytes[offset];
}

std::optional<Eefc::Range> Eefc::takeChanged() {
    std::optional<Range> range = changed_;
    changed_.reset();
    return range;
}

bool Eefc::programPage(std::uint32_t page, bool erase, bool lock) {
    // A page that fails either check leaves the flash, the latch and the busy time as they were.
    if (page >= FlashStore::kPages) {
        commandError_ = true;
        return false;
    }
    if (store_.locked(page)) {
        lockError_ = true;
        return false;
    }
    const std::uint32_t first = page * FlashStore::kPageBytes;
    startProgramming(first, first + FlashStore::kPageBytes,
                     erase ? kEraseWritePageTicks : kWritePageTicks);
    for (std::uint32_t i = 0; i < FlashStore::kPageBytes; ++i) {
        // With 0x3C in the flash and 0x0F in the latch, programming alone gives 0x0C and erasing
        // first gives 0x0F.
        std::uint8_t& cell = store_.bytes[first + i];
        // Programming only clears bits; an erase sets them all first.
        cell = static_cast<std::uint8_t>((erase ? FlashStore::kErased : cell) & latch_[i]);
    }
    // Otherwise the next page would take over words that the firmware did not write for it.
    latch_.fill(FlashStore::kErased);
    changed(first, first + FlashStore::kPageBytes);
    if (lock) {
        // The lock covers the whole region around the page, not the page alone.
        store_.lockBits |= bit(page / FlashStore::kPagesPerLockRegion);
    }
    return true;
}

void Eefc::run(std::uint32_t command, std::uint32_t argument) {
    switch (command) {
    case kGetDescriptor:
        // Replaces an answer not read to its end. The queries start no busy time, so FRDY stays
        // set.
        results_ = {kFlashId, FlashStore::kBytes, FlashStore::kPageBytes,
                    kPlanes,  FlashStore::kBytes, FlashStore::kLockRegions};
        for (std::uint32_t i = 0; i < FlashStore::kLockRegions; ++i) {
            results_.push_back(kLockRegionBytes);
        }
        return;
    case kWritePage:
    case kWritePageLock:
    case kEraseWritePage:
    case kEraseWritePageLock:
        programPage(argument, command == kEraseWritePage || command == kEraseWritePageLock,
                    command == kWritePageLock || command == kEraseWritePageLock);
        return;
    case kEraseAll:
        // One locked region is enough to stop the whole erase.
        if (store_.lockBits != 0) {
            lockError_ = true;
            return;
        }
        startProgramming(0, FlashStore::kBytes, kEraseAllTicks);
        std::fill(store_.bytes.begin(), store_.bytes.end(), FlashStore::kErased);
        changed(0, FlashStore::kBytes);
        return;
    case kSetLockBit:
    case kClearLockBit:
        if (argument >= FlashStore::kPages) {
            commandError_ = true;
            return;
        }
        if (command == kSetLockBit) {
            store_.lockBits |= bit(argument / FlashStore::kPagesPerLockRegion);
        } else {
            store_.lockBits &= ~bit(argument / FlashStore::kPagesPerLockRegion);
        }
        // No flash bytes change, so the saved range is empty and hostRead() goes straight to the
        // store.
        startProgramming(0, 0, kBitProgramTicks);
        return;
    case kGetLockBits:
        results_ = {store_.lockBits};
        return;
    case kSetGpnvmBit:
    case kClearGpnvmBit:
        // The security bit, once set, is cleared only by erasing the chip through its pin.
        if (argument >= FlashStore::kGpnvmBits ||
            (command == kClearGpnvmBit && argument == FlashStore::kGpnvmSecurity &&
             (store_.gpnvm & bit(FlashStore::kGpnvmSecurity)) != 0)) {
            commandError_ = true;
            return;
        }
        if (command == kSetGpnvmBit) {
            store_.gpnvm |= bit(argument);
        } else {
            store_.gpnvm &= ~bit(argument);
        }
        startProgramming(0, 0, kBitProgramTicks);
        return;
    case kGetGpnvmBits:
        results_ = {store_.gpnvm};
        return;
    default:
        commandError_ = true;
        return;
    }
}

std::optional<std::uint64_t> Eefc::nextEvent() {
    if (!busy()) {
        return std::nullopt;
    }
    // Nothing has to run at this moment: busy() turns false by itself when the clock gets there.
    return busyUntil_;
}

}  // namespace sim::emu
