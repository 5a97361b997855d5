// The board without a boot image: the ROM's boot program (rom_monitor.h) runs instead of the
// processor, and reaches the chip through the boot bus (boot_bus.h): the memories, the
// peripheral registers through the models here, the flash addresses through the latch.
#include <algorithm>
#include <cstring>

#include "emulator/machine/board.h"
#include "emulator/boot/rom_image.h"
#include "emulator/image/flash_file.h"
#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kModeSvc = 0x13;
constexpr std::uint32_t kThumbBit = 1U << 5;
constexpr std::uint32_t kFiqDisable = 1U << 6;
constexpr std::uint32_t kIrqDisable = 1U << 7;

}  // namespace

void Board::useFlashFile(std::string path, const FlashStore& content, MonitorFaults faults) {
    // In place: the CPU engine maps these very bytes.
    std::copy(content.bytes.begin(), content.bytes.end(), flashStore_.bytes.begin());
    flashStore_.gpnvm = content.gpnvm;
    flashStore_.lockBits = content.lockBits;
    savedFlash_ = content;
    flashFile_ = std::move(path);
    monitor_.setFaults(faults);
}

bool Board::stopped() const { return stopped_.has_value(); }

// A host's read through the boot program never ends the run: the chip answers every read of
// its peripheral space, and a register that no model serves (or a write-only one) reads 0. Reads
// narrower than a word show their part of the register's word.
std::uint32_t Board::readPeripheral(std::uint32_t address, unsigned size) {
    if (stopped_) {
        return 0;
    }
    const std::uint32_t word = address & ~3U;
    std::uint32_t value = 0;
    if (Peripheral* peripheral = peripheralAt(word); peripheral != nullptr) {
        if (const Reply reply = peripheral->read(word - peripheral->base()); reply.fault.empty()) {
            value = reply.value;
        }
    }
    value >>= 8 * (address - word);
    return size >= 4 ? value : value & ((1U << (8 * size)) - 1);
}

void Board::writePeripheral(std::uint32_t address, unsigned size, std::uint32_t value) {
    mmioWrite(address, size, value);
}

void Board::refuse(bool write, unsigned size, std::uint32_t address, std::uint32_t value,
                   const std::string& why) {
    fault(write, size, address, value, why);
}

uc_err Board::runMonitor() {
    while (monitorRunning_ && !stopped_ && !resetPending_ && clock_.now() < checkpoint_) {
        if (monitor_.step()) {
            if (const std::optional<std::uint32_t> target = monitor_.takeJump()) {
                startProcessorAt(*target);
            }
            continue;
        }
        // Waiting: nothing the program looks at changes before the next event of a model.
        std::uint64_t next = nextEventBefore(checkpoint_);
        if (const std::optional<std::uint64_t> due = monitor_.deadline();
            due && *due > clock_.now()) {
            next = std::min(next, *due);
        }
        clock_.jumpTo(next);
    }
    return UC_ERR_OK;
}

// G: the processor takes over where the boot program leaves it, in supervisor mode with
// interrupts masked and a stack at the top of the SRAM, called: the link register points into
// the ROM, where the monitor goes on if the code returns.
void Board::startProcessorAt(std::uint32_t address) {
    monitorRunning_ = false;
    monitorCalled_ = true;
    output_.watchForTraps(true);
    const bool thumb = (address & 1U) != 0;
    writeRegister(UC_ARM_REG_CPSR, kModeSvc | kIrqDisable | kFiqDisable | (thumb ? kThumbBit : 0));
    writeRegister(UC_ARM_REG_SP, kSramBase + kSramSize);
    writeRegister(UC_ARM_REG_LR, kRomBase + kRomMonitorReturnOffset);
    writeRegister(UC_ARM_REG_PC, address & ~1U);
}

void Board::returnToMonitor() {
    monitorCalled_ = false;
    monitorRunning_ = true;
    output_.watchForTraps(false);
    monitor_.calledCodeReturned();
}

// Address 0 shows the flash when GPNVM 3 is set, else the ROM.
bool Board::mapBootMemory() {
    const bool flashAtZero = flashStore_.bootsFromFlash();
    if (flashAtZero == flashAtZero_) {
        return true;
    }
    uc_mem_unmap(uc_, kBootMirrorBase, flashAtZero_ ? kFlashSize : kRomSize);
    flashAtZero_ = flashAtZero;
    constexpr std::uint32_t kReadExecute = UC_PROT_READ | UC_PROT_EXEC;
    const uc_err error =
        flashAtZero ? uc_mem_map_ptr(uc_, kBootMirrorBase, kFlashSize, kReadExecute,
                                     flashStore_.bytes.data())
                    : uc_mem_map_ptr(uc_, kBootMirrorBase, kRomSize, kReadExecute, rom_.data());
    uc_ctl_remove_cache(uc_, kBootMirrorBase, kBootMirrorBase + kFlashSize);
    return error == UC_ERR_OK;
}

void Board::saveFlashIfChanged() {
    if (!flashFile_ || !flashMaybeChanged_) {
        return;
    }
    flashMaybeChanged_ = false;
    if (flashStore_.gpnvm == savedFlash_.gpnvm && flashStore_.lockBits == savedFlash_.lockBits &&
        flashStore_.bytes == savedFlash_.bytes) {
        return;
    }
    std::string error;
    if (!saveFlashFile(*flashFile_, flashStore_, error)) {
        stopWith(Ending::HostError, error);
        return;
    }
    savedFlash_ = flashStore_;
}

std::string Board::codeLocation() const {
    if (monitorRunning_) {
        return "in the ROM boot program (" + monitor_.activity() + ")";
    }
    return "at pc " + hex32(readRegister(UC_ARM_REG_PC));
}

}  // namespace sim::emu
