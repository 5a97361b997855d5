// The one chip behind a chip image file, however many programs use it.
//
// Every program that opens the image works on the same chip: each transfer takes the image's
// lock (a file NAME.lock beside it), reads the image again when another program saved it
// since, lets the transfer work on the chip, and saves the chip only when the transfer wrote a
// register. What another program wrote to registers this one did not touch stays as it is.
// docs/chip-image.md describes the rules for the folder, links, modes and the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pcf8563/image.h"
#include "pcf8563/image_format.h"
#include "pcf8563/pcf8563.h"

namespace sim {

// How long a transfer waits for a lock that another program holds before it gives up.
inline constexpr int kImageLockWaitMs = 3000;

// The advisory lock of one image, held from acquire() until release() or destruction. A
// process that dies loses it; a stopped one keeps it, and whoever waits fails after
// kImageLockWaitMs with an error that names the holder.
class ImageLock {
public:
    ImageLock() = default;
    // The lock of another kind of file, named so in the messages ("the flash file").
    explicit ImageLock(std::string what) : what_(std::move(what)) {}
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;
    ~ImageLock();

    // Opens (making it when missing) the lock file of the image at target, a path without
    // links. False with error when it cannot be made.
    bool open(const std::string& target, std::string& error);
    // Waits at most waitMs for the lock. Given busy, a lock that another program held all
    // along sets it and error names only the holder ("process 1234").
    bool acquire(std::string& error, int waitMs = kImageLockWaitMs, bool* busy = nullptr);
    void release();

private:
    int fd_ = -1;
    std::string lockPath_;
    bool held_ = false;
    std::string what_ = "the chip image";
};

class ChipFile {
public:
    // Opens the image at path: a symbolic link is followed once, here, and the image is then
    // read and saved where it points. A missing image is a fresh chip, saved at once; its
    // folder is made when makeFolder (the default image), else it must exist. Refused: an
    // image that cannot be loaded (see loadImage), a read-only one, a lock file that cannot
    // be made. Temporary files of writers that died are removed. lockWaitMs and busy as for
    // ImageLock::acquire.
    bool open(const std::string& path, bool makeFolder, std::int64_t nowNs, std::string& error,
              int lockWaitMs = kImageLockWaitMs, bool* busy = nullptr);

    // Opens a transfer at wall-clock nowNs: takes the lock and reads the image again. Answers
    // true when another program had saved it: the chip is then that image's, brought forward
    // to nowNs. False (error set, lock released) when the lock or the image failed. lockWaitMs
    // and busy as for ImageLock::acquire.
    bool begin(std::int64_t nowNs, bool& reread, std::string& error,
               int lockWaitMs = kImageLockWaitMs, bool* busy = nullptr);
    // Closes the transfer: when the chip had a register written, saves it as it stands at
    // nowNs (saved tells whether it did); releases the lock. False with error when the save
    // failed.
    bool end(std::int64_t nowNs, std::string& error, bool* saved = nullptr);

    Pcf8563& chip() { return *chip_; }
    const Pcf8563& chip() const { return *chip_; }
    // The image file itself, after links.
    const std::string& target() const { return target_; }

private:
    std::optional<Pcf8563> chip_;
    std::string target_;
    ImageBytes seen_{};  // the image as last read or saved
    ImageLock lock_;
};

// The file a path names after following its symbolic links (at most 40); a dangling link
// names its missing target. A relative link is taken from the link's own folder.
std::string imageTarget(const std::string& path);

// Removes the temporary files beside target left by writers that are no longer running and
// that are older than a moment (so that a writer in another process namespace is spared).
void removeAbandonedTemporaries(const std::string& target);

}  // namespace sim
