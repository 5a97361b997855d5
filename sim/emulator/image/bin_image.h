// A raw binary image, the file a board is flashed with: its bytes go to the flash from its
// first address, 0x0020_0000, on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "emulator/image/elf_image.h"

namespace sim::emu {

// True for a path that names a raw image (ends in ".bin").
bool isBinImagePath(const std::string& path);

// The image as one segment at the start of the flash; nullopt with error naming the file when
// it cannot be read, is empty or is larger than the flash.
std::optional<std::vector<ElfSegment>> loadBinImage(const std::string& path, std::string& error);

}  // namespace sim::emu
