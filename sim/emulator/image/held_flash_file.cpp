#include "emulator/image/held_flash_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "emulator/image/flash_file.h"
#include "pcf8563/image.h"
#include "pcf8563/path_parts.h"

namespace sim::emu {

bool HeldFlashFile::open(const std::string& path, bool erase, FlashStore& store,
                         std::string& error) {
    target_ = sim::imageTarget(path);
    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        sim::imageIsReadOnly(target_, status)) {
        error = path +
                ": cannot use the flash file: it is read-only, and the board saves every "
                "change to it";
        return false;
    }
    // A file that is no flash file is refused before anything is made beside it.
    FlashStore seen;
    if (loadFlashFile(path, seen, error) == FlashLoad::Refused) {
        return false;
    }
    // The lock is made beside the file: a missing folder is said as such, before.
    if (struct stat folder{}; ::stat(target_.c_str(), &status) != 0 && errno == ENOENT &&
                              ::stat(sim::directoryOf(target_).c_str(), &folder) != 0 &&
                              errno == ENOENT) {
        error = path + ": cannot save the flash file: its folder " + sim::directoryOf(target_) +
                " does not exist";
        return false;
    }
    bool busy = false;
    if (!lock_.open(target_, error) || !lock_.acquire(error, 0, &busy)) {
        if (busy) {
            error = path + ": cannot use the flash file: " + error + " runs a board from it";
        }
        return false;
    }
    // Again under the lock: another run may have saved it meanwhile.
    switch (loadFlashFile(target_, store, error)) {
    case FlashLoad::Loaded:
        if (!erase) {
            return true;
        }
        break;
    case FlashLoad::Missing:
        break;
    case FlashLoad::Refused:
        return false;
    }
    store = FlashStore{};
    return saveFlashFile(target_, store, error);
}

}  // namespace sim::emu
