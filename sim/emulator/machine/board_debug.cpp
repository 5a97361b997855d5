// The debugger's side of the board: breakpoints and watchpoints stop it before the instruction,
// a watched instruction is undone and replayed, and the halted board's registers and memory are
// shown to the debugger (gdb::Target) while it serves it.
#include <algorithm>
#include <chrono>
#include <utility>

#include "emulator/machine/board.h"
#include "emulator/machine/engine_hook.h"
#include "emulator/core/memory_map.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kThumbBit = 1U << 5;

}  // namespace

void Board::onSramAccess(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t, void* user) {
    Board& board = *static_cast<Board*>(user);
    if (board.debugger_ == nullptr || board.watchRewind_.replaying() ||
        !board.debugger_->hasWatches()) {
        return;
    }
    const auto at = static_cast<std::uint32_t>(address);
    const auto bytes = static_cast<unsigned>(size);
    if (type == UC_MEM_WRITE) {
        // Called before the store: what it overwrites, should the instruction be undone.
        std::vector<std::uint8_t> old(bytes);
        if (uc_mem_read(uc, at, old.data(), bytes) == UC_ERR_OK) {
            board.watchRewind_.overwritten(at, std::move(old));
        }
    }
    if (!board.debugStops_.watchPending()) {
        board.debugStops_.noteWatchHit(board.debugger_->watchHit(at, bytes, type == UC_MEM_WRITE));
    }
}

void Board::rewindWatchedInstruction() {
    watchRewind_.rewind(*this, [this](std::uint32_t address, const std::vector<std::uint8_t>& old) {
        uc_mem_write(uc_, address, old.data(), old.size());
    });
}

void Board::watchMemory() {
    if (watching_ || uc_ == nullptr) {
        return;
    }
    uc_hook hook;
    watching_ = uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                            callback(&Board::onSramAccess), this, kSramBase,
                            kSramBase + kSramSize - 1) == UC_ERR_OK;
}

namespace {

// The wire numbers of the debugger's registers: r0..r12, sp, lr, pc, cpsr.
constexpr int kDebugRegisters[gdb::Target::kRegisterCount] =
    {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
     UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
     UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};

struct MemoryRegion {
    std::uint32_t base;
    std::uint32_t size;
    bool writable;  // by the debugger: only the SRAM, as through a probe without flash support
};

constexpr MemoryRegion kMemories[] = {
    {kBootMirrorBase, kFlashSize, false},
    {kRomBase, kRomSize, false},
    {kFlashBase, kFlashSize, false},
    {kSramBase, kSramSize, true},
};

const MemoryRegion* memoryAt(std::uint32_t address) {
    for (const MemoryRegion& region : kMemories) {
        if (address >= region.base && address - region.base < region.size) {
            return &region;
        }
    }
    return nullptr;
}

}  // namespace

std::uint32_t Board::registerValue(unsigned number) {
    return number < gdb::Target::kRegisterCount ? readRegister(kDebugRegisters[number]) : 0;
}

void Board::setRegister(unsigned number, std::uint32_t value) {
    if (number == 15) {
        // The engine takes bit 0 of a written pc as the Thumb state: keep the one CPSR has.
        const bool thumb = (readRegister(UC_ARM_REG_CPSR) & kThumbBit) != 0;
        value = (value & ~1U) | (thumb ? 1U : 0U);
    }
    if (number < gdb::Target::kRegisterCount) {
        writeRegister(kDebugRegisters[number], value);
    }
}

std::uint64_t Board::virtualTimeNs() const { return VirtualClock::toNanoseconds(clock_.now()); }

// Memory as the bus shows it; a peripheral register is read through its model, with the
// side effects that a read has on the chip (reading DBGU_RHR takes the byte).
bool Board::peekMemory(std::uint32_t address, std::size_t length,
                       std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    while (bytes.size() < length) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(bytes.size());
        const std::size_t wanted = length - bytes.size();
        if (const MemoryRegion* region = memoryAt(at); region != nullptr) {
            const std::size_t part =
                std::min<std::size_t>(wanted, region->base + region->size - at);
            std::vector<std::uint8_t> chunk(part);
            if (uc_mem_read(uc_, at, chunk.data(), part) != UC_ERR_OK) {
                return false;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            continue;
        }
        Peripheral* peripheral = peripheralAt(at);
        if (peripheral == nullptr) {
            return false;
        }
        const std::uint32_t word = at & ~3U;
        const Reply reply = peripheral->read(word - peripheral->base());
        if (!reply.fault.empty()) {
            return false;
        }
        for (std::uint32_t i = at - word; i < 4 && bytes.size() < length; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(reply.value >> (8 * i)));
        }
    }
    return true;
}

bool Board::pokeMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    const MemoryRegion* region = memoryAt(address);
    if (region != nullptr) {
        return region->writable && bytes.size() <= region->base + region->size - address &&
               uc_mem_write(uc_, address, bytes.data(), bytes.size()) == UC_ERR_OK;
    }
    // Peripheral registers take whole aligned words, as from the core.
    Peripheral* peripheral = peripheralAt(address);
    if (peripheral == nullptr || address % 4 != 0 || bytes.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t value = static_cast<std::uint32_t>(bytes[i]) |
                                    static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                    static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                    static_cast<std::uint32_t>(bytes[i + 3]) << 24;
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        if (peripheralAt(at) != peripheral ||
            !peripheral->write(at - peripheral->base(), value).fault.empty()) {
            return false;
        }
    }
    return true;
}

bool Board::serveDebugger(int signal, const std::string& extra) {
    output_.flush();
    const auto started = std::chrono::steady_clock::now();
    const gdb::Resume resume = debugger_->halted(*this, signal, extra);
    haltedFor_ += std::chrono::steady_clock::now() - started;
    switch (resume) {
    case gdb::Resume::Continue:
        debugStops_.resumeFrom(readRegister(UC_ARM_REG_PC));
        return true;
    case gdb::Resume::Step:
        debugStops_.stepFrom(readRegister(UC_ARM_REG_PC));
        return true;
    case gdb::Resume::Detach:
        debugger_ = nullptr;
        return true;
    case gdb::Resume::Kill:
        stopped_ = RunResult{Ending::Interrupted, "killed by the debugger", {}};
        return false;
    case gdb::Resume::Stopped:
        stopped_ = RunResult{Ending::Interrupted, {}, {}};
        return false;
    }
    return true;
}

}  // namespace sim::emu
