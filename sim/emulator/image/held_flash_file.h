// The flash file of one run, held from its opening to the run's end: one board per file, as
// one chip per board. Its lock (FILE.lock beside it, made with the file's mode) is taken once
// and kept; a second emulator on the same file is refused at once with the holder's process
// id, rather than waiting for a run that may last for hours.
#pragma once

#include <string>

#include "emulator/peripherals/flash_store.h"
#include "pcf8563/chip_file.h"

namespace sim::emu {

class HeldFlashFile {
public:
    // Follows a link once, here: the run loads and saves the file it names (target()). Refused
    // with error: a read-only file, a lock that cannot be made or that another program holds,
    // a file that is no flash file. A missing file, or one to be erased, is a blank chip (every
    // byte 0xFF, no lock or GPNVM bit set), saved at once.
    bool open(const std::string& path, bool erase, FlashStore& store, std::string& error);
    const std::string& target() const { return target_; }

private:
    std::string target_;
    sim::ImageLock lock_{"the flash file"};
};

}  // namespace sim::emu
