/*
 * Carries out one read or write at a chip address. Both directions fail at once when the board has
 * stopped, hand register addresses to the board, and look up the rest in memoryAt(). The pointer
 * found there is not used to copy flash bytes: reads go through the controller's hostRead(),
 * writes into its latch.
 */
#include "emulator/machine/boot_bus.h"

#include <cstring>

#include "emulator/core/memory_map.h"

namespace sim::emu {

namespace {

bool inside(std::uint32_t address, unsigned size, std::uint32_t base, std::uint32_t span) {
    // The whole access must fit: 4 bytes at offset 0xFC of a 0x100 span pass, at 0xFD they fail.
    // The 64-bit sum keeps an offset near 2^32 from wrapping to a small number.
    return address >= base && std::uint64_t{address} - base + size <= span;
}

}  // namespace

BootBus::BootBus(BoardPort& board, std::vector<std::uint8_t>& sram, std::vector<std::uint8_t>& rom,
                 FlashStore& flash, Eefc& eefc, const bool& flashAtZero)
    : board_(board),
      sram_(sram),
      rom_(rom),
      flash_(flash),
      eefc_(eefc),
      flashAtZero_(flashAtZero) {}

// Sets flash when the pointer lies in the flash, so that the caller goes through the controller.
// An access that no single region holds whole gives null.
std::uint8_t* BootBus::memoryAt(std::uint32_t address, unsigned size, bool& flash) {
    flash = false;
    if (inside(address, size, kSramBase, kSramSize)) {
        return sram_.data() + (address - kSramBase);
    }
    if (inside(address, size, kRomBase, kRomSize)) {
        return rom_.data() + (address - kRomBase);
    }
    if (inside(address, size, kFlashBase, kFlashSize)) {
        flash = true;
        return flash_.bytes.data() + (address - kFlashBase);
    }
    if (flashAtZero_ && inside(address, size, kBootMirrorBase, kFlashSize)) {
        flash = true;
        return flash_.bytes.data() + (address - kBootMirrorBase);
    }
    if (!flashAtZero_ && inside(address, size, kBootMirrorBase, kRomSize)) {
        return rom_.data() + (address - kBootMirrorBase);
    }
    return nullptr;
}

bool BootBus::isPeripheralAddress(std::uint32_t address) {
    // Only the first byte is tested, so an access that begins in a block and runs past its end
    // still goes to the board.
    return inside(address, 1, kSystemControllerBase, kSystemControllerSize) ||
           inside(address, 1, kTwiBlockBase, kTwiBlockSize);
}

bool BootBus::read(std::uint32_t address, unsigned size, std::uint32_t& value) {
    if (board_.stopped()) {
        return false;
    }
    if (isPeripheralAddress(address)) {
        value = board_.readPeripheral(address, size);
        return !board_.stopped();
    }
    bool flash = false;
    const std::uint8_t* memory = memoryAt(address, size, flash);
    if (memory == nullptr) {
        board_.refuse(false, size, address, 0, "no memory or peripheral at this address");
        return false;
    }
    value = 0;
    if (flash) {
        // While the controller programs, the flash shows what it held before the command.
        const auto offset = static_cast<std::uint32_t>(memory - flash_.bytes.data());
        for (unsigned i = 0; i < size; ++i) {
            // The lowest address fills the lowest bits: bytes 78 56 34 12 become 0x12345678.
            value |= static_cast<std::uint32_t>(eefc_.hostRead(offset + i)) << (8 * i);
        }
        return true;
    }
    std::memcpy(&value, memory, size);  // the host is little-endian, as the board is
    return true;
}

bool BootBus::write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (board_.stopped()) {
        return false;
    }
    if (isPeripheralAddress(address)) {
        board_.writePeripheral(address, size, value);
        // A refused register write shows only in the board having stopped.
        return !board_.stopped();
    }
    bool flash = false;
    std::uint8_t* memory = memoryAt(address, size, flash);
    if (memory == nullptr) {
        board_.refuse(true, size, address, value, "no memory or peripheral at this address");
        return false;
    }
    if (flash) {
        const Reply reply = eefc_.latchWrite(address % kFlashSize, size, value);
        if (!reply.fault.empty()) {
            board_.refuse(true, size, address, value, reply.fault);
            return false;
        }
        return true;
    }
    // Only SRAM and ROM get this far; testing for the SRAM refuses the ROM at its own base and at
    // address 0 alike.
    if (!inside(address, size, kSramBase, kSramSize)) {
        board_.refuse(true, size, address, value, "the ROM is read-only");
        return false;
    }
    std::memcpy(memory, &value, size);
    return true;
}

}  // namespace sim::emu
