// The processor's accesses to the flash beside the flash controller. A store into a view of
// the flash fills the controller's latch buffer; the CPU engine writes the read-only mapping
// too, so the flash gets its old words back before the next instruction. A fetch from the flash
// must find the controller idle and FWS + 1 cycles of MCK covering the flash's access time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/core/virtual_clock.h"
#include "emulator/peripherals/eefc.h"
#include "emulator/peripherals/flash_store.h"

namespace sim::emu {

class FlashAccess {
public:
    FlashAccess(const VirtualClock& clock, Eefc& eefc, FlashStore& store);

    // A store at address (either view of the flash): empty, or why the latch refuses it.
    std::string store(std::uint32_t address, unsigned size, std::uint32_t value);
    bool hasStores() const { return !undo_.empty(); }
    // The flash's own words back where the engine wrote the stores.
    void undoStores();

    // The clock, the wait states or the controller changed: the next fetch is checked again.
    void recheckFetches() { fetchToCheck_ = true; }
    bool fetchToCheck() const { return fetchToCheck_; }
    // Empty when an instruction may be fetched from the flash now, else why not. A good answer
    // holds until the next recheckFetches().
    std::string checkFetch(std::uint32_t pc);

private:
    struct Undo {
        std::uint32_t offset;
        std::uint32_t word;
    };

    const VirtualClock& clock_;
    Eefc& eefc_;
    FlashStore& store_;
    std::vector<Undo> undo_;
    bool fetchToCheck_ = true;
};

}  // namespace sim::emu
