// The flash's side of the board: a store into the read-only flash mapping goes to the flash
// controller's latch buffer and is undone in the flash itself; an instruction fetch from the flash
// is checked against the controller's state and its wait states.
#include <cstring>
#include <string>

#include "emulator/machine/board.h"
#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

void Board::flashWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
    // Both views of the flash start at a multiple of its size.
    const std::uint32_t offset = address % kFlashSize;
    const Reply reply = eefc_.latchWrite(offset, size, value);
    if (!reply.fault.empty()) {
        fault(true, size, address, value, reply.fault);
        return;
    }
    // The engine stores the word after this hook: the flash gets its old word back before the
    // next instruction runs.
    std::uint32_t word = 0;
    std::memcpy(&word, flashStore_.bytes.data() + offset, sizeof word);
    flashUndo_.push_back(FlashUndo{offset, word});
}

void Board::undoFlashWrites() {
    for (const FlashUndo& undo : flashUndo_) {
        std::memcpy(flashStore_.bytes.data() + undo.offset, &undo.word, sizeof undo.word);
    }
    flashUndo_.clear();
}

void Board::checkFlashFetch(std::uint32_t pc) {
    const std::string where = "instruction fetch from the flash at pc " + hex32(pc) + ": ";
    if (eefc_.busy()) {
        stopWith(Ending::Fault,
                 where +
                     "the flash controller runs a command (EEFC_FSR FRDY clear); "
                     "code must not run from the flash meanwhile",
                 FaultSite{pc, std::nullopt, pc});
        return;
    }
    // Each read takes FWS + 1 cycles of MCK, which must cover the flash's access time.
    const std::uint32_t cycles = eefc_.waitStates() + 1;
    const std::uint64_t readTicks = std::uint64_t{cycles} * clock_.ticksPerMck();
    if (readTicks * 1'000'000'000 >= Eefc::kFlashAccessNs * VirtualClock::kTicksPerSecond) {
        // Good until the clock, the wait states or the controller change.
        flashFetchToCheck_ = false;
        return;
    }
    stopWith(Ending::Fault,
             where + "EEFC_FMR FWS " + std::to_string(eefc_.waitStates()) + ": " +
                 std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles") + " of MCK " +
                 std::to_string(clock_.mckHz()) + " Hz last " +
                 std::to_string(VirtualClock::toNanoseconds(readTicks)) +
                 " ns, shorter than the flash's " + std::to_string(Eefc::kFlashAccessNs) +
                 " ns access time (set FWS before MCK is raised)",
             FaultSite{pc, std::nullopt, pc});
}

}  // namespace sim::emu
