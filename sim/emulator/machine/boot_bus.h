// The bus that the ROM's boot program reaches the chip through, as the CPU would: the SRAM,
// the ROM, the flash (its addresses fill the flash controller's latch buffer) and, through the
// board, the peripheral registers. Address 0 shows the flash or the ROM as the board maps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/boot/rom_monitor.h"
#include "emulator/peripherals/eefc.h"
#include "emulator/peripherals/flash_store.h"

namespace sim::emu {

// The board's side of the bus: its peripheral registers and its fault report.
class BoardPort {
public:
    virtual ~BoardPort() = default;
    // The run has stopped: the bus takes no more accesses.
    virtual bool stopped() const = 0;
    // Register accesses through the models; a refusal stops the run.
    virtual std::uint32_t readPeripheral(std::uint32_t address, unsigned size) = 0;
    virtual void writePeripheral(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
    virtual void refuse(bool write, unsigned size, std::uint32_t address, std::uint32_t value,
                        const std::string& why) = 0;
};

class BootBus final : public MonitorBus {
public:
    // flashAtZero: the board's mapping of address 0, the flash (GPNVM 3 set) or the ROM.
    BootBus(BoardPort& board, std::vector<std::uint8_t>& sram, std::vector<std::uint8_t>& rom,
            FlashStore& flash, Eefc& eefc, const bool& flashAtZero);

    bool read(std::uint32_t address, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t address, unsigned size, std::uint32_t value) override;

    static bool isPeripheralAddress(std::uint32_t address);

private:
    std::uint8_t* memoryAt(std::uint32_t address, unsigned size, bool& flash);

    BoardPort& board_;
    std::vector<std::uint8_t>& sram_;
    std::vector<std::uint8_t>& rom_;
    FlashStore& flash_;
    Eefc& eefc_;
    const bool& flashAtZero_;
};

}  // namespace sim::emu
