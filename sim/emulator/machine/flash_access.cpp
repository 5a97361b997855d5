#include "emulator/machine/flash_access.h"

#include <cstring>

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

FlashAccess::FlashAccess(const VirtualClock& clock, Eefc& eefc, FlashStore& store)
    : clock_(clock), eefc_(eefc), store_(store) {}

std::string FlashAccess::store(std::uint32_t address, unsigned size, std::uint32_t value) {
    // Both views of the flash start at a multiple of its size.
    const std::uint32_t offset = address % kFlashSize;
    const Reply reply = eefc_.latchWrite(offset, size, value);
    if (!reply.fault.empty()) {
        return reply.fault;
    }
    // The engine stores the word after this: the flash gets its old word back before the next
    // instruction runs.
    std::uint32_t word = 0;
    std::memcpy(&word, store_.bytes.data() + offset, sizeof word);
    undo_.push_back(Undo{offset, word});
    return {};
}

void FlashAccess::undoStores() {
    for (const Undo& undo : undo_) {
        std::memcpy(store_.bytes.data() + undo.offset, &undo.word, sizeof undo.word);
    }
    undo_.clear();
}

std::string FlashAccess::checkFetch(std::uint32_t pc) {
    const std::string where = "instruction fetch from the flash at pc " + hex32(pc) + ": ";
    if (eefc_.busy()) {
        return where +
               "the flash controller runs a command (EEFC_FSR FRDY clear); "
               "code must not run from the flash meanwhile";
    }
    // Each read takes FWS + 1 cycles of MCK, which must cover the flash's access time.
    const std::uint32_t cycles = eefc_.waitStates() + 1;
    const std::uint64_t readTicks = std::uint64_t{cycles} * clock_.ticksPerMck();
    if (readTicks * 1'000'000'000 >= Eefc::kFlashAccessNs * VirtualClock::kTicksPerSecond) {
        fetchToCheck_ = false;
        return {};
    }
    return where + "EEFC_FMR FWS " + std::to_string(eefc_.waitStates()) + ": " +
           std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles") + " of MCK " +
           std::to_string(clock_.mckHz()) + " Hz last " +
           std::to_string(VirtualClock::toNanoseconds(readTicks)) +
           " ns, shorter than the flash's " + std::to_string(Eefc::kFlashAccessNs) +
           " ns access time (set FWS before MCK is raised)";
}

}  // namespace sim::emu
