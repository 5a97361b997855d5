/*
 * Runs a firmware image on an emulated ARM core whose peripheral models share one virtual clock.
 * run() powers the board on and then goes from slice to slice: the engine executes until a hook
 * stops it, and the hooks advance the clock, route register accesses to the models and enter
 * exceptions. Between slices the loop takes interrupts and resets, saves the flash, and serves the
 * console and the debugger. The first result put in stopped_ ends the run. Flash, ROM and SRAM are
 * host arrays mapped into the engine, so the models and the core work on the same bytes.
 */
#include "emulator/machine/board.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "emulator/boot/rom_image.h"
#include "emulator/machine/engine_hook.h"
#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

// The store's array is mapped into the engine with kFlashSize bytes: were it smaller, the core
// could reach past its end.
static_assert(kFlashSize == FlashStore::kBytes);

// Wider than a 32-bit pc, so it equals none: put into lastAddress_, it switches off the test for a
// branch to itself.
constexpr std::uint64_t kNoAddress = ~std::uint64_t{0};
// The largest tick count, used as the starting limit when the earliest event is sought: any real
// event is below it.
constexpr std::uint64_t kNever = ~std::uint64_t{0};
constexpr std::uint64_t kNeverReached = 0xFFFF'FFFF;  // no instruction can sit at an odd address

// Program status register and the exception model of the ARMv5 core.
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumbBit = 1U << 5;
constexpr std::uint32_t kIrqDisable = 1U << 7;
constexpr std::uint32_t kModeSvc = 0x13;
constexpr std::uint32_t kModeAbort = 0x17;
constexpr std::uint32_t kModeUndefined = 0x1B;
constexpr std::uint32_t kVectorUndefined = 0x04;
constexpr std::uint32_t kVectorSwi = 0x08;
constexpr std::uint32_t kVectorPrefetchAbort = 0x0C;
constexpr std::uint32_t kVectorDataAbort = 0x10;

// Exception numbers that the CPU engine reports.
constexpr std::uint32_t kExceptionSwi = 2;
constexpr std::uint32_t kExceptionPrefetchAbort = 3;
constexpr std::uint32_t kExceptionDataAbort = 4;
constexpr std::uint32_t kExceptionBreakpoint = 7;

// Only a write shows its value, as a read that failed has none to show. The value is cut to 32
// bits for printing.
std::string describeAccess(bool write, unsigned size, std::uint32_t address, std::uint64_t value) {
    std::string text = write ? "write of " : "read of ";
    text += std::to_string(size) + (size == 1 ? " byte" : " bytes");
    if (write) {
        text += " (" + hex32(static_cast<std::uint32_t>(value)) + ")";
    }
    text += write ? " to " : " from ";
    return text + hex32(address);
}

}  // namespace

// Both the TWI model and the bus wires get faultyBus_, the wrapper round the given bus, so the
// injected I2C faults lie in the path of either. Failure is not thrown: it is left in setupError_,
// and the engine is opened only once the whole image has fitted into the flash.
Board::Board(const std::vector<ElfSegment>& image, std::vector<StackRegion> stacks,
             ConsoleOutput& output, ConsoleInput& input, ClockChipBus& bus, bool traceI2c,
             std::vector<I2cFault> i2cFaults)
    : output_(output),
      input_(input),
      bus_(bus),
      faultyBus_(bus, std::move(i2cFaults)),
      pmc_(clock_),
      wdt_(clock_),
      pit_(clock_),
      pioA_('A', Pio::kBaseA),
      pioB_('B', Pio::kBaseB),
      dbgu_(clock_, pioB_, output_, input_),
      twi_(clock_, pmc_, pioA_, faultyBus_, traceI2c),
      wires_(clock_, twi_, faultyBus_),
      eefc_(clock_, flashStore_),
      peripherals_{&pmc_, &wdt_, &rstc_, &aic_, &pit_, &pioA_, &pioB_, &dbgu_, &twi_, &eefc_},
      flashAccess_(clock_, eefc_, flashStore_),
      rom_(romImage()),
      sram_(kSramSize, 0),
      stackMeter_(std::move(stacks)),
      systemController_{this, kSystemControllerBase},
      twiBlock_{this, kTwiBlockBase} {
    wireModels();
    if (loadFlash(image)) {
        setUpEngine();
    }
}

// The saved context came from the engine, so it is freed before the engine closes. Either pointer
// may be null when the set-up ended early.
Board::~Board() {
    if (powerOnContext_ != nullptr) {
        uc_context_free(powerOnContext_);
    }
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
}

// Copies the segments into the flash store. A refused segment ends the work at once, with the
// earlier ones already copied. Where segments overlap, the later one stays.
bool Board::loadFlash(const std::vector<ElfSegment>& image) {
    for (const ElfSegment& segment : image) {
        std::uint32_t address = segment.address;
        if (address < kFlashSize) {
            address += kFlashBase;  // linked for the boot mirror at 0
        }
        // Computed in 64 bits: a segment near the top of the address space would wrap round in 32
        // bits and seem to end inside the flash.
        const std::uint64_t end = std::uint64_t{address} + segment.bytes.size();
        if (address < kFlashBase || end > std::uint64_t{kFlashBase} + kFlashSize) {
            setupError_ = "the image loads " + std::to_string(segment.bytes.size()) + " bytes at " +
                          hex32(segment.address) +
                          ", outside the flash: the board boots from flash only";
            return false;
        }
        std::copy(segment.bytes.begin(), segment.bytes.end(),
                  flashStore_.bytes.begin() + (address - kFlashBase));
    }
    // Without this bit the board would start in the ROM's boot program and not in the image just
    // loaded.
    flashStore_.gpnvm |= bit(FlashStore::kGpnvmBootFromFlash);
    return true;
}

// Each step runs only if all before it succeeded, so the first refusal skips the rest and leaves
// one message for them all. The destructor releases whatever was made by then.
bool Board::setUpEngine() {
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK) {
        setupError_ = "the CPU engine cannot be opened";
        uc_ = nullptr;
        return false;
    }
    // The engine takes a CPU model only before it initialises, which mapping memory brings about,
    // so this comes before the maps.
    bool ok = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926) == UC_ERR_OK;
    constexpr std::uint32_t kReadExecute = UC_PROT_READ | UC_PROT_EXEC;
    // Read-only: a store into the flash reaches the latch buffer through the protection hook.
    std::uint8_t* flash = flashStore_.bytes.data();
    ok = ok && uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, kReadExecute, flash) == UC_ERR_OK;
    // The same host array as at kFlashBase, mapped a second time: a page programmed through one
    // address shows at the other without a copy.
    ok = ok && uc_mem_map_ptr(uc_, kBootMirrorBase, kFlashSize, kReadExecute, flash) == UC_ERR_OK;
    ok = ok && uc_mem_map_ptr(uc_, kRomBase, kRomSize, kReadExecute, rom_.data()) == UC_ERR_OK;
    ok = ok && uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()) == UC_ERR_OK;
    // The engine hands a callback only the offset within its region. Each region therefore passes
    // its own MmioRegion, whose base turns the offset back into a full address and whose board
    // pointer finds this object.
    ok =
        ok && uc_mmio_map(uc_, kSystemControllerBase, kSystemControllerSize, &Board::onMmioRead,
                          &systemController_, &Board::onMmioWrite, &systemController_) == UC_ERR_OK;
    ok = ok && uc_mmio_map(uc_, kTwiBlockBase, kTwiBlockSize, &Board::onMmioRead, &twiBlock_,
                           &Board::onMmioWrite, &twiBlock_) == UC_ERR_OK;
    // The handle is overwritten by each call and not kept, since no hook is removed on its own:
    // they last until the engine closes.
    uc_hook hook;
    // begin > end: the hooks cover the whole address space.
    ok = ok &&
         uc_hook_add(uc_, &hook, UC_HOOK_CODE, callback(&Board::onCode), this, 1, 0) == UC_ERR_OK;
    ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, callback(&Board::onInvalidMemory), this,
                           1, 0) == UC_ERR_OK;
    ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INTR, callback(&Board::onInterrupt), this, 1, 0) ==
                   UC_ERR_OK;
    ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, callback(&Board::onInvalidInstruction),
                           this, 1, 0) == UC_ERR_OK;
    // Taken before the first instruction, this is the register state that powerOn() restores for
    // the start and for each reset. It holds no memory, so restoring it does not roll back SRAM or
    // flash.
    ok = ok && uc_context_alloc(uc_, &powerOnContext_) == UC_ERR_OK;
    ok = ok && uc_context_save(uc_, powerOnContext_) == UC_ERR_OK;
    if (!ok) {
        setupError_ = "the CPU engine refused the board's memory map";
    }
    return ok;
}

std::uint32_t Board::readRegister(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void Board::writeRegister(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

// Serves both the first start and every reset. Nothing here sets the clock back or clears the
// counters, so virtual time and instruction counts run on across resets.
void Board::powerOn() {
    uc_context_restore(uc_, powerOnContext_);
    writeRegister(UC_ARM_REG_PC, 0);
    for (Peripheral* peripheral : peripherals_) {
        peripheral->reset();
    }
    wires_.reset();
    idle_.reset();
    // Zero is already due, so the first instruction asks the models for their next event.
    nextModelEvent_ = 0;
    // An interrupt noted before the reset must not be taken after it, when its return address
    // means nothing.
    interruptBefore_.reset();
    asleep_ = false;
    flashAccess_.recheckFetches();
    if (!mapBootMemory()) {
        stopWith(Ending::HostError, "the CPU engine refused to map the boot memory at 0");
    }
    // Decided after mapBootMemory(), because it rests on what now lies at 0. If that is not the
    // flash, the boot program runs in place of the core, and the console is not watched for traps
    // meanwhile.
    monitorRunning_ = !flashAtZero_;
    monitorCalled_ = false;
    output_.watchForTraps(!monitorRunning_);
    monitor_.reset();
}

void Board::resetBoard() {
    // Measured before the restart, while SRAM still shows how deep the firmware went: the next
    // start may overwrite those marks.
    stackMeter_.measure(sram_);
    ++resets_;
    powerOn();
}

// Enters an exception as the core does: ARM state, IRQs off, and the old status kept for the
// return. From Thumb user mode with CPSR 0x30, a data abort clears mode and Thumb bit to 0, then
// sets 0x17 and 0x80: CPSR becomes 0x97 and SPSR holds 0x30.
void Board::enterException(std::uint32_t vector, std::uint32_t mode, std::uint32_t returnAddress) {
    const std::uint32_t cpsr = readRegister(UC_ARM_REG_CPSR);
    writeRegister(UC_ARM_REG_CPSR, (cpsr & ~(kModeMask | kThumbBit)) | mode | kIrqDisable);
    // SPSR and LR are banked by mode. They are written after the mode change so that they land in
    // the exception's own registers and spare the interrupted code's LR.
    writeRegister(UC_ARM_REG_SPSR, cpsr);
    writeRegister(UC_ARM_REG_LR, returnAddress);
    writeRegister(UC_ARM_REG_PC, vector);
}

// Runs before each instruction. The checks that may stop the engine come first and return before
// the clock moves, so an instruction held back here is neither timed nor counted until it really
// runs. Their order also sets the priority: check point or changed flash, finished step,
// interrupt, breakpoint.
void Board::onCode(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    Board& board = *static_cast<Board*>(user);
    if (board.clock_.now() >= board.checkpoint_ || board.flashChanged_) {
        // Stopped before it runs: the instruction is counted when the run resumes.
        board.stopEngine();
        return;
    }
    if (board.debugStops_.stepDone()) {
        // A pending IRQ waits for the next resume, so that a step is one instruction or one
        // exception entry, never both.
        board.stopEngine();
        return;
    }
    // The earliest event is kept so that the models are not asked at every instruction. A
    // peripheral access or a new slice sets it to the current time, which forces a fresh look
    // here.
    if (board.clock_.now() >= board.nextModelEvent_) {
        board.refreshModels();
    }
    // The flag is tested first, which spares a register read on most instructions. The address
    // noted is where the interrupted code resumes, and run() enters the interrupt once the engine
    // has stopped.
    if (board.irqAsserted_ && (board.readRegister(UC_ARM_REG_CPSR) & kIrqDisable) == 0) {
        // Between two instructions: the core takes the IRQ before this one runs.
        board.interruptBefore_ = static_cast<std::uint32_t>(address);
        board.stopEngine();
        return;
    }
    if (board.debugger_ != nullptr) {
        const auto at = static_cast<std::uint32_t>(address);
        if (board.debugStops_.stopBefore(at, board.debugger_->breakpointAt(at))) {
            board.stopEngine();
            return;
        }
        board.debugStops_.ranInstruction();
        // Asked before the watch state is taken for this instruction, so the answer concerns the
        // earlier rewind. A replayed instruction still passes through before(), but leaves clock
        // and count alone.
        const bool replaying = board.watchRewind_.startReplayIfAt(address);
        if (board.debugger_->hasWatches()) {
            board.watchRewind_.before(board);
        }
        if (replaying) {
            // Counted when it first ran, before a watchpoint undid it.
            board.lastAddress_ = address;
            return;
        }
    }
    // Stores into the flash by an earlier instruction are undone before this one can read them.
    // For the last instruction of a slice, settleAfterSlice() does it.
    if (board.flashAccess_.hasStores()) {
        board.flashAccess_.undoStores();
    }
    if (board.flashAccess_.fetchToCheck()) {
        const auto pc = static_cast<std::uint32_t>(address);
        // One unsigned comparison checks both ends: a pc 4 below the base gives 0xFFFFFFFC, which
        // is not under the size. The mirror at 0 counts as flash only while the flash is mapped
        // there.
        if (pc - kFlashBase < kFlashSize ||
            (board.flashAtZero_ && pc - kBootMirrorBase < kFlashSize)) {
            if (std::string why = board.flashAccess_.checkFetch(pc); !why.empty()) {
                board.stopWith(Ending::Fault, std::move(why), FaultSite{pc, std::nullopt, pc});
            }
        }
    }
    // Time moves before the instruction acts, so a register it reads shows the clock with this
    // instruction included.
    board.clock_.advance(board.clock_.ticksPerInstruction());
    ++board.instructions_;
    // Accesses set lastAddress_ to kNoAddress, so only an instruction without one can match. With
    // the check point at tick 5000 and the next event at 3000, the clock jumps to 3000 if
    // interrupts may come, else to 5000. Going further would skip an event or the host's turn.
    if (address == board.lastAddress_) {
        // A branch to itself with no peripheral access: the core spins until a reset, or an
        // interrupt that a model's next event may bring.
        board.clock_.jumpTo(board.interruptsMayCome()
                                ? std::min(board.checkpoint_, board.nextModelEvent_)
                                : board.checkpoint_);
    }
    board.lastAddress_ = address;
}

// Returning true lets the engine carry on with the instruction, false ends the slice with an
// engine error. The paths that return false record a fault first, so noteWhyTheSliceEnded() keeps
// that reason and not the engine's general one.
bool Board::onInvalidMemory(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* user) {
    Board& board = *static_cast<Board*>(user);
    const auto where = static_cast<std::uint32_t>(address);
    const auto bytes = static_cast<unsigned>(size);
    const auto data = static_cast<std::uint64_t>(value);
    switch (type) {
    case UC_MEM_WRITE_PROT:
        // The same wrapping range test as for fetches. While the ROM lies at 0, a store there
        // falls through to the read-only fault below.
        if (where - kFlashBase < kFlashSize ||
            (board.flashAtZero_ && where - kBootMirrorBase < kFlashSize)) {
            if (std::string why =
                    board.flashAccess_.store(where, bytes, static_cast<std::uint32_t>(data));
                !why.empty()) {
                board.fault(true, bytes, where, data, why);
            }
            // An accepted store is no error and the program continues. It stops only if a result
            // was recorded, by this store or before.
            return !board.stopped_;
        }
        board.fault(true, bytes, where, data, "the ROM is read-only");
        break;
    case UC_MEM_WRITE_UNMAPPED:
        board.fault(true, bytes, where, data, "no memory or peripheral at this address");
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        // The failing address is the pc itself, so it stands in the site both as address and as
        // pc.
        board.stopWith(Ending::Fault,
                       "instruction fetch from " + hex32(where) + ", where there is no memory",
                       FaultSite{where, std::nullopt, where});
        break;
    default:
        board.fault(false, bytes, where, data, "no memory or peripheral at this address");
        break;
    }
    return false;
}

// Turns an exception reported by the engine into an entry through the firmware's own vectors. The
// return addresses follow the ARM rules, so that the usual handler endings go back to the right
// instruction.
void Board::onInterrupt(uc_engine*, std::uint32_t number, void* user) {
    Board& board = *static_cast<Board*>(user);
    const std::uint32_t pc = board.readRegister(UC_ARM_REG_PC);
    switch (number) {
    case kExceptionSwi:
        // The engine has already moved the pc past the SWI, so it is the return address as it
        // stands.
        board.enterException(kVectorSwi, kModeSvc, pc);
        return;
    case kExceptionPrefetchAbort:
    case kExceptionBreakpoint:
        // An abort at its own vector would enter that same vector again without end, so it ends
        // the run as a fault.
        if (pc == kVectorPrefetchAbort) {
            board.stopWith(Ending::Fault,
                           "prefetch abort at the prefetch-abort vector " + hex32(pc),
                           FaultSite{std::nullopt, std::nullopt, pc});
            board.stopEngine();
            return;
        }
        board.enterException(kVectorPrefetchAbort, kModeAbort, pc + 4);
        return;
    case kExceptionDataAbort:
        // For a data abort LR is 8 past the failing instruction: one at 0x200 gives 0x208, and a
        // handler that returns to LR - 8 tries it again.
        board.enterException(kVectorDataAbort, kModeAbort, pc + 8);
        return;
    default:
        board.stopWith(Ending::Fault,
                       "processor exception " + std::to_string(number) + " at pc " + hex32(pc) +
                           " is not modelled (no interrupt source exists)",
                       FaultSite{std::nullopt, std::nullopt, pc});
        board.stopEngine();
        return;
    }
}

// LR is the instruction after the undefined one: at 0x200 that is 0x204 in ARM state and 0x202 in
// Thumb state. The state is read first, because entering the exception clears the Thumb bit.
bool Board::onInvalidInstruction(uc_engine*, void* user) {
    Board& board = *static_cast<Board*>(user);
    const std::uint32_t pc = board.readRegister(UC_ARM_REG_PC);
    const bool thumb = (board.readRegister(UC_ARM_REG_CPSR) & kThumbBit) != 0;
    // A vector that itself holds an undefined instruction would be entered over and over, so this
    // case ends the run.
    if (pc == kVectorUndefined) {
        board.stopWith(Ending::Fault,
                       "undefined instruction at the undefined-instruction vector " + hex32(pc),
                       FaultSite{std::nullopt, std::nullopt, pc});
        return false;
    }
    board.enterException(kVectorUndefined, kModeUndefined, pc + (thumb ? 2 : 4));
    // The engine stops here; the run resumes at the vector.
    return true;
}

std::uint64_t Board::onMmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    const MmioRegion& region = *static_cast<MmioRegion*>(user);
    return region.board->mmioRead(region.base + static_cast<std::uint32_t>(offset), size);
}

void Board::onMmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                        void* user) {
    const MmioRegion& region = *static_cast<MmioRegion*>(user);
    region.board->mmioWrite(region.base + static_cast<std::uint32_t>(offset), size,
                            static_cast<std::uint32_t>(value));
}

// Gives null for a gap between the models. The lower bound is tested first, so the subtraction
// cannot wrap, and base plus span is not formed, so it cannot overflow.
Peripheral* Board::peripheralAt(std::uint32_t address) {
    for (Peripheral* peripheral : peripherals_) {
        if (address >= peripheral->base() && address - peripheral->base() < peripheral->span()) {
            return peripheral;
        }
    }
    return nullptr;
}

// Finds the model and reads it, after refusing what it does not take, so a bad access has no side
// effect on the model. With poll false the read stays out of the idle detection. Each fault path
// returns 0, which the firmware does not get to act on for long, as the run is ending.
std::uint32_t Board::mmioRead(std::uint32_t address, unsigned size, bool poll) {
    // A loop that touches a peripheral is no plain spin: forgetting the address keeps onCode()
    // from jumping the clock over it.
    lastAddress_ = kNoAddress;
    // A model's events may have moved: the next instruction looks again.
    nextModelEvent_ = clock_.now();
    // Once a result stands, an access still under way must not change a model any more.
    if (stopped_) {
        return 0;
    }
    Peripheral* peripheral = peripheralAt(address);
    if (peripheral == nullptr) {
        fault(false, size, address, 0, "no peripheral modelled at this address");
        return 0;
    }
    if (size != 4 || address % 4 != 0) {
        fault(false, size, address, 0, "peripheral registers take aligned 32-bit accesses only");
        return 0;
    }
    const Reply reply = peripheral->read(address - peripheral->base());
    if (!reply.fault.empty()) {
        fault(false, size, address, 0, reply.fault);
        return 0;
    }
    if (poll) {
        statusPolled(address, reply);
    }
    return reply.value;
}

// Takes the same path as a read. A write also breaks the row of status polls, since a loop that
// writes is doing work and not only waiting.
void Board::mmioWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
    lastAddress_ = kNoAddress;
    nextModelEvent_ = clock_.now();
    if (stopped_) {
        return;
    }
    idle_.otherAccess();
    Peripheral* peripheral = peripheralAt(address);
    if (peripheral == nullptr) {
        fault(true, size, address, value, "no peripheral modelled at this address");
        return;
    }
    if (size != 4 || address % 4 != 0) {
        fault(true, size, address, value, "peripheral registers take aligned 32-bit accesses only");
        return;
    }
    const Reply reply = peripheral->write(address - peripheral->base(), value);
    if (!reply.fault.empty()) {
        fault(true, size, address, value, reply.fault);
        return;
    }
    // A write can complete console text or a transfer to the clock chip, so a trap or a failed
    // save is looked for here, once the model has taken the value. If both are present, the trap
    // is reported.
    if (output_.trapped()) {
        stopWith(Ending::Trap, output_.trap());
    } else if (!bus_.saveError().empty()) {
        stopWith(Ending::HostError, bus_.saveError());
    }
}

// Decides whether the firmware is only waiting. Once the detector sees an idle loop, a deadlock on
// the TWI is ruled out first, then a loop that may be counting, and only then does time jump. A
// read of anything but a status register starts the detection afresh.
void Board::statusPolled(std::uint32_t address, const Reply& reply) {
    if (!reply.status) {
        idle_.otherAccess();
        return;
    }
    if (idle_.statusRead(address, reply.stable, reply.value)) {
        // Waiting for the TWI while the TWI waits for the firmware: nothing can end it. The
        // loop must have seen the TWI as it is now: a status that changed since is not seen.
        constexpr std::uint32_t kTwiSr = Twi::kBase + Twi::kSr;
        const bool pollsTwi =
            std::any_of(idle_.begin(), idle_.end(), [this](const IdleDetector::Seen& seen) {
                return seen.address == kTwiSr && twi_.peekStatus(Twi::kSr) == seen.stable;
            });
        if (pollsTwi) {
            if (std::string why = twi_.waitsForFirmware(); !why.empty()) {
                fault(false, 4, kTwiSr, 0, "the firmware waits on TWI_SR, but " + why);
                return;
            }
        }
        if (idle_.valuesMoved() && !loopKeepsNothingOfWhatMoved()) {
            // It may be counting (a delay on the PIT's count): it runs, and sees every value.
            return;
        }
        fastForward();
    }
}

// Hands the loop's registers, pc and SRAM to loopState_, which judges whether a round of polling
// left a trace of the values that changed. CPSR is among them because a flag can carry such a
// trace too. False makes statusPolled() let the loop run at its normal pace.
bool Board::loopKeepsNothingOfWhatMoved() {
    static constexpr std::array<int, 16> kIds = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                                 UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
                                                 UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,
                                                 UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                                 UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
                                                 UC_ARM_REG_CPSR};
    LoopState::Registers registers{};
    for (std::size_t i = 0; i < kIds.size(); ++i) {
        registers[i] = readRegister(kIds[i]);
    }
    return loopState_.repeats(idle_.streak(), readRegister(UC_ARM_REG_PC), idle_.valueBefore(),
                              registers, sram_);
}

// With no event ahead the result is kNever, and onCode() does not ask again until an access or a
// new slice sets the time back.
void Board::refreshModels() { nextModelEvent_ = nextEventBefore(kNever); }

// The earliest event after now, or the limit if none comes sooner. At tick 1000 with limit 5000
// and events at 900 and 3000 the answer is 3000: the one at 900 is past and would not move time.
std::uint64_t Board::nextEventBefore(std::uint64_t limit) {
    std::uint64_t next = limit;
    for (Peripheral* peripheral : peripherals_) {
        if (const std::optional<std::uint64_t> event = peripheral->nextEvent();
            event && *event > clock_.now()) {
            next = std::min(next, *event);
        }
    }
    return next;
}

void Board::fastForward() {
    // A status bit that changed since the loop last looked must be seen before time jumps.
    for (const IdleDetector::Seen& seen : idle_) {
        // The status is peeked, not read, and compared with what the loop saw. On a difference the
        // loop runs once more, as it may be about to leave.
        Peripheral* peripheral = peripheralAt(seen.address);
        if (peripheral == nullptr ||
            peripheral->peekStatus(seen.address - peripheral->base()) != seen.stable) {
            return;
        }
    }
    // Bounded by the check point, so that a jump does not skip the host's turn or the end of the
    // run.
    const std::uint64_t target = nextEventBefore(checkpoint_);
    if (target > clock_.now()) {
        clock_.jumpTo(target);
        ++fastForwards_;
    }
}

// Describes a failed access and ends the run with it. When a model owns the address, its name and
// the offset within it go into both the message and the site, which the caller can then report
// apart.
void Board::fault(bool write, unsigned size, std::uint32_t address, std::uint64_t value,
                  const std::string& why) {
    std::string where = describeAccess(write, size, address, value);
    // The boot program is no code of the processor's: it has no pc.
    FaultSite site{address, std::nullopt,
                   monitorRunning_ ? std::nullopt
                                   : std::optional<std::uint32_t>(readRegister(UC_ARM_REG_PC))};
    if (Peripheral* peripheral = peripheralAt(address); peripheral != nullptr) {
        site.registerName =
            std::string(peripheral->name()) + " + " + hexOffset(address - peripheral->base());
        where += " (" + *site.registerName + ")";
    }
    stopWith(Ending::Fault, where + " " + codeLocation() + ": " + why, std::move(site));
}

// The flag tells a stop asked for here from a halt of the engine's own accord.
// noteWhyTheSliceEnded() takes the latter for a possible wait for interrupt, so stops must go
// through this method.
void Board::stopEngine() {
    engineStopAsked_ = true;
    uc_emu_stop(uc_);
}

// Expects the pc just past the instruction. The mask drops the condition and the Rd field:
// 0xEE073F90, with Rd = 3, becomes 0x0E070F90 and matches. Memory that cannot be read counts as no
// wait.
bool Board::waitsForInterrupt(std::uint32_t pc) const {
    // MCR p15, 0, Rd, c7, c0, 4 in ARM state (Thumb state has no coprocessor instructions).
    constexpr std::uint32_t kMask = 0x0FFF'0FFF;
    constexpr std::uint32_t kWaitForInterrupt = 0x0E07'0F90;
    std::uint32_t word = 0;
    return uc_mem_read(uc_, pc - 4, &word, sizeof word) == UC_ERR_OK &&
           (word & kMask) == kWaitForInterrupt;
}

// The first result wins, as later ones tend to follow from it. The engine is asked to stop in
// either case.
void Board::stopWith(Ending ending, std::string detail, FaultSite site) {
    if (!stopped_) {
        stopped_ = RunResult{ending, std::move(detail), std::move(site)};
    }
    stopEngine();
}

// The slice ends at the nearest of its own length, the time limit and the end of the input wait.
// At tick 1000 with a slice of 500 and a limit of 1200, that is 1200.
std::uint64_t Board::nextCheckpoint(const RunLimits& limits) const {
    std::uint64_t next = clock_.now() + limits.sliceTicks;
    if (limits.stopAt) {
        next = std::min(next, *limits.stopAt);
    }
    if (limits.endWhenInputIdle && dbgu_.inputWaitsForFirmware()) {
        next = std::min(next, dbgu_.lastInputTakenAt() + kInputLingerTicks);
    }
    // A limit already past is raised to now. onCode() then stops before the first instruction, and
    // endOfRun() gets its turn.
    return std::max(next, clock_.now());
}

// Runs the boot program, the sleeping core or the engine until something ends the slice, and
// reports what ran. Results that end the run go to stopped_, not into the slice.
Board::Slice Board::runSlice(const RunLimits& limits) {
    checkpoint_ = nextCheckpoint(limits);
    // Between slices an interrupt, a reset or the debugger may have moved the pc, so the first
    // instruction must not pass for a repeated one.
    lastAddress_ = kNoAddress;
    const std::uint32_t pc = readRegister(UC_ARM_REG_PC);
    const bool thumb = (readRegister(UC_ARM_REG_CPSR) & kThumbBit) != 0;
    engineStopAsked_ = false;
    Slice slice;
    // While GPNVM 3 is clear the ROM's boot program runs instead of the processor.
    slice.monitor = monitorRunning_;
    // Code that the monitor called ends where its link register points, in the ROM.
    const std::uint64_t until = monitorCalled_ ? kRomBase + kRomMonitorReturnOffset : kNeverReached;
    // The host's turn may have brought console bytes: the models look again.
    nextModelEvent_ = clock_.now();
    if (slice.monitor) {
        slice.error = runMonitor();
    } else if (asleep_) {
        slice.slept = true;
        sleepUntilInterrupt();
    } else {
        // Bit 0 of the start address selects Thumb state. The two zeros set no time or instruction
        // limit: onCode() ends the slice at the check point.
        slice.error = uc_emu_start(uc_, pc | (thumb ? 1U : 0U), until, 0, 0);
    }
    slice.stepRan = debugStops_.stepRan();
    slice.stepped = debugStops_.takeStep();
    // Reaching the return address without an error or a result means that the code called by the
    // monitor is done, so the monitor takes over again.
    if (!slice.monitor && monitorCalled_ && !stopped_ && slice.error == UC_ERR_OK &&
        readRegister(UC_ARM_REG_PC) == until) {
        returnToMonitor();
        slice.returnedToMonitor = true;
    }
    return slice;
}

// Does what must wait until the engine stands still. Flash stores are undone first, so that the
// save and the debugger see the real flash content.
void Board::settleAfterSlice() {
    flashAccess_.undoStores();
    if (flashChanged_) {
        // Decoded instructions of reprogrammed pages are stale.
        flashChanged_ = false;
        // The engine keeps decoded code by address, so both mappings of the flash must be dropped:
        // clearing one would leave old instructions running at the other.
        uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
        uc_ctl_remove_cache(uc_, kBootMirrorBase, kBootMirrorBase + kFlashSize);
    }
    debugStops_.endSlice();
    if (debugStops_.takeRewind()) {
        rewindWatchedInstruction();
    }
}

// Looks for reasons that no hook recorded, and keeps a result that is already there. It writes
// stopped_ directly, as the engine is no longer running and needs no stop.
void Board::noteWhyTheSliceEnded(const Slice& slice) {
    if (!stopped_ && slice.error == UC_ERR_OK && !engineStopAsked_ && !slice.monitor &&
        !slice.returnedToMonitor && !slice.slept) {
        // The engine halts the core by itself only to wait for an interrupt.
        const std::uint32_t at = readRegister(UC_ARM_REG_PC);
        if (waitsForInterrupt(at)) {
            // A wait that nothing can end would hang the run, so it becomes a fault at the waiting
            // instruction, 4 before the pc. Otherwise the core is marked asleep, and the next
            // slice moves time in place of executing.
            if (std::string why = wakeFault(); !why.empty()) {
                stopped_ = RunResult{Ending::Fault,
                                     "wait for interrupt (CP15 c7, c0, 4) at pc " +
                                         hex32(at - 4) + ": " + why,
                                     FaultSite{at - 4, std::string("CP15 c7, c0, 4"), at - 4}};
            } else {
                asleep_ = true;
            }
        }
    }
    if (!stopped_ && slice.error != UC_ERR_OK) {
        const std::uint32_t at = readRegister(UC_ARM_REG_PC);
        stopped_ =
            RunResult{Ending::Fault,
                      "the processor stopped at pc " + hex32(at) + ": " + uc_strerror(slice.error),
                      FaultSite{std::nullopt, std::nullopt, at}};
    }
    stackMeter_.watchPaint(sram_);
    if (!stopped_) {
        if (std::string why = twi_.takeFault(); !why.empty()) {
            const std::uint32_t at = readRegister(UC_ARM_REG_PC);
            stopped_ = RunResult{Ending::Fault, "TWI at pc " + hex32(at) + ": " + why,
                                 FaultSite{std::nullopt, std::string("TWI"), at}};
        }
    }
}

// Counted even when the run does not allow it, so the report still shows the reset. False means
// that stopped_ is set and the loop must end.
bool Board::takeWatchdogReset(const RunLimits& limits) {
    ++watchdogResets_;
    if (!limits.allowResets) {
        const std::uint32_t at = readRegister(UC_ARM_REG_PC);
        stopped_ = RunResult{Ending::Fault,
                             "the watchdog reset the board at " + seconds(clock_.now()) + ", pc " +
                                 hex32(at) +
                                 ": WDT_MR was not written with WDDIS, and the run does "
                                 "not expect resets (--allow-resets)",
                             FaultSite{Wdt::kBase + Wdt::kMr, std::string("WDT + 0x4"), at}};
        return false;
    }
    resetBoard();
    return true;
}

// The flash is saved first, and stopped_ is tested straight after, as the save may fail. After a
// false return run() reads *stopped_, so a path that returns false needs a result in it.
bool Board::serveHost(bool stepped) {
    saveFlashIfChanged();
    if (stopped_) {
        return false;
    }
    if (!output_.flush()) {
        stopped_ = RunResult{Ending::HostError, "the console output was closed", {}};
        return false;
    }
    input_.poll();
    if (debugger_ != nullptr) {
        // An empty optional means that there is nothing to tell the debugger, an empty string a
        // stop without further detail. A recorded stop goes before a finished step, and that
        // before the user's interrupt, so one halt gives one answer.
        std::optional<std::string> extra = debugStops_.takeStop();
        int signal = gdb::kSigTrap;
        if (!extra && stepped) {
            extra = std::string();
        }
        if (!extra && debugger_->interruptRequested()) {
            extra = std::string();
            signal = gdb::kSigInt;
        }
        if (extra && !serveDebugger(signal, *extra)) {
            return false;
        }
    }
    return true;
}

// Changes nothing, so run() can also ask it before repeating a step. A user's interruption comes
// before the time limit, and that before idle input, when several hold at once.
std::optional<RunResult> Board::endOfRun(const RunLimits& limits) const {
    if (limits.interrupted != nullptr && *limits.interrupted != 0) {
        return RunResult{Ending::Interrupted, {}, {}};
    }
    if (limits.stopAt && clock_.now() >= *limits.stopAt) {
        return RunResult{Ending::TimeLimit, {}, {}};
    }
    if (limits.endWhenInputIdle && dbgu_.inputWaitsForFirmware() &&
        clock_.now() >= dbgu_.lastInputTakenAt() + kInputLingerTicks) {
        return RunResult{Ending::InputIdle, {}, {}};
    }
    return std::nullopt;
}

// Holds the run back to real time but does not hurry it when it lags. Time halted in the debugger
// is taken off: with 500 ms virtual, 700 ms on the wall and 300 ms halted, it sleeps 500 - 400 =
// 100 ms.
void Board::paceToWallClock(std::chrono::steady_clock::time_point wallStart) const {
    const auto virtualElapsed = std::chrono::nanoseconds(VirtualClock::toNanoseconds(clock_.now()));
    const auto wallElapsed = std::chrono::steady_clock::now() - wallStart - haltedFor_;
    if (virtualElapsed > wallElapsed) {
        std::this_thread::sleep_for(virtualElapsed - wallElapsed);
    }
}

// Each way out of the loop leaves a result in stopped_, which the last line depends on. Resets and
// repeated steps go straight to the next slice, without the host's turn.
RunResult Board::run(const RunLimits& limits) {
    const auto wallStart = std::chrono::steady_clock::now();
    powerOn();
    if (debugger_ != nullptr) {
        // Halted at the reset vector, as a probe holds the core after a reset.
        watchMemory();
        if (!serveDebugger(gdb::kSigTrap, {})) {
            stackMeter_.measure(sram_);
            return *stopped_;
        }
    }
    for (;;) {
        const Slice slice = runSlice(limits);
        settleAfterSlice();
        // An interrupt noted in a slice that also ended the run is dropped, so that the registers
        // stay as they were at the fault.
        const bool tookInterrupt = interruptBefore_ && !stopped_;
        if (tookInterrupt) {
            takeInterrupt(*interruptBefore_);
        }
        interruptBefore_.reset();
        // The ROM's boot program is no code of the processor's: a step while it runs ends
        // with its slice, and the debugger is answered then. An IRQ taken before the step's
        // instruction ends the step at the vector, as a core's halting debug reports it.
        if (slice.stepped && !slice.stepRan && !slice.monitor && !tookInterrupt && !stopped_ &&
            !debugStops_.hasStop() && !resetPending_ && !endOfRun(limits)) {
            // Stopped at a check point (or asleep) before the instruction ran: step again.
            debugStops_.stepAgain();
            // Skips the host's turn, so the debugger gets no answer until the step has really run.
            continue;
        }
        noteWhyTheSliceEnded(slice);
        if (stopped_) {
            // The answer does not matter here, because the run ends either way.
            if (debugger_ != nullptr && stopped_->ending == Ending::Fault) {
                // The debugger sees the faulting instruction before the run ends.
                serveDebugger(gdb::kSigSegv, {});
            }
            break;
        }
        // Handled before the watchdog: the reset restarts that model too, so one slice does not
        // reset the board twice.
        if (resetPending_) {
            resetPending_ = false;
            resetBoard();
            continue;
        }
        if (wdt_.expired()) {
            if (!takeWatchdogReset(limits)) {
                break;
            }
            continue;
        }
        if (!serveHost(slice.stepped)) {
            break;
        }
        settleWires();
        if (std::optional<RunResult> ending = endOfRun(limits)) {
            stopped_ = std::move(ending);
            break;
        }
        if (limits.realtime) {
            paceToWallClock(wallStart);
        }
    }
    // Repeated after the loop because a fault leaves it before the host's turn, which would lose
    // the last flash changes and console text. The stacks are measured at the very end, on the
    // final SRAM.
    saveFlashIfChanged();
    output_.flush();
    settleWires();
    stackMeter_.measure(sram_);
    return *stopped_;
}

}  // namespace sim::emu
