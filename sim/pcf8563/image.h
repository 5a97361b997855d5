// The chip image file: the registers of a PCF8563 and the host time at which they held
// exactly those values, so that the chip counts on while no program runs.
// The file layout, the default path and the fresh chip are described in docs/chip-image.md.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "pcf8563/pcf8563.h"

namespace sim {

struct ChipImage {
    Pcf8563::Registers registers;
    std::int64_t savedAtNs;  // wall-clock time (ns since 1970 UTC) of the registers' second
};

enum class ImageLoad { Loaded, Missing, Refused };

// Why a file was refused (None when it was loaded or is missing).
enum class ImageFault {
    None,
    Unreadable,          // could not be opened or read, or is not a regular file
    Truncated,           // shorter than an image, but what is there starts like one
    NotAnImage,          // the magic is wrong: some other file
    UnsupportedVersion,  // a chip image, but of a version this program does not read
    Oversized,           // longer than an image of this version
    ChecksumMismatch,    // the bytes were damaged
};

// Missing: the file does not exist. Refused: it cannot be read, or is truncated, corrupt or
// of another format; error names the file and the reason. The file is only ever read.
ImageLoad loadImage(const std::string& path, ChipImage& image, std::string& error);
ImageLoad loadImage(const std::string& path, ChipImage& image, std::string& error,
                    ImageFault& fault);
// Written atomically (temporary file in the same folder, fsync, rename, fsync of the folder);
// false with error when it failed, in which case the previous file is left as it was and no
// temporary file remains. A symbolic link is followed: the file it names is replaced, keeping
// its mode and (where permitted) its owner and group. A read-only image is not replaced. The one
// exception: when only the final fsync of the folder fails, the new image is in place but may not
// survive a power loss; that is reported too.
bool saveImage(const std::string& path, const ChipImage& image, std::string& error);

// A chip with a fresh battery: voltage-low set and the documented starting time
// (2000-01-01 00:00:00, a Saturday), the divider at zero at nowNs.
ChipImage freshImage(std::int64_t nowNs);

// The chip of an image, brought forward to nowNs (the chip kept counting since it was saved):
// the whole seconds since savedAtNs are counted, the rest is the sub-second phase. A nowNs
// before savedAtNs (the host clock went back) counts nothing.
Pcf8563 chipAt(const ChipImage& image, std::int64_t nowNs);
// The image of a chip as it stands at nowNs: its registers, and savedAtNs back by the
// sub-second phase and any time not yet counted in an open transfer.
ChipImage imageOf(const Pcf8563& chip, std::int64_t nowNs);

// True when the existing image at target may not be written: no write bit in its mode (which
// also holds a privileged user back), or no write access for this process.
bool imageIsReadOnly(const std::string& target, const struct stat& status);

std::int64_t wallClockNs();

// The default image path: $XDG_STATE_HOME/clockfw/rtc.img when XDG_STATE_HOME is an absolute
// path, else $HOME/.local/state/clockfw/rtc.img (HOME from the password database when unset),
// else rtc.img in the current folder.
std::string defaultImagePath();

// Makes the missing folders above path (mode 0700, as a state folder should be); false with
// error when one cannot be made or a part of the path is not a folder.
bool ensureParentDirectory(const std::string& path, std::string& error);

}  // namespace sim
