// The chip image file: the registers of a PCF8563 and the host time at which they held
// exactly those values, so that the chip counts on while no program runs.
#pragma once

#include <cstdint>
#include <string>

#include "pcf8563/pcf8563.h"

namespace sim {

struct ChipImage {
    Pcf8563::Registers registers;
    std::int64_t savedAtNs;  // wall-clock time (ns since 1970 UTC) of the registers' second
};

enum class ImageLoad { Loaded, Missing, Refused };

// Missing: the file does not exist. Refused: it cannot be read, or is truncated, corrupt or
// of another format; error names the file and the reason.
ImageLoad loadImage(const std::string& path, ChipImage& image, std::string& error);
// Written atomically (temporary file, fsync, rename); false with error when it failed,
// in which case the previous file is left as it was.
bool saveImage(const std::string& path, const ChipImage& image, std::string& error);

// A chip with a fresh battery: voltage-low set and the documented starting time.
ChipImage freshImage(std::int64_t nowNs);

// The chip of an image, brought forward to nowNs (the chip kept counting since it was saved).
Pcf8563 chipAt(const ChipImage& image, std::int64_t nowNs);
// The image of a chip as it stands at nowNs.
ChipImage imageOf(const Pcf8563& chip, std::int64_t nowNs);

std::int64_t wallClockNs();

// The default image path: $XDG_STATE_HOME/clockfw/rtc.img, or ~/.local/state/clockfw/rtc.img.
std::string defaultImagePath();

}  // namespace sim
