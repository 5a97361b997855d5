/*
 * Recognises a raw image by its suffix and loads it as a single segment placed at the start of the
 * flash.
 */
#include "emulator/image/bin_image.h"

#include "emulator/image/file_bytes.h"
#include "emulator/core/memory_map.h"

namespace sim::emu {

bool isBinImagePath(const std::string& path) {
    constexpr std::string_view kSuffix = ".bin";
    // The path must be longer than the suffix, so a bare ".bin" does not count; case matters too.
    return path.size() > kSuffix.size() && std::string_view(path).ends_with(kSuffix);
}

std::optional<std::vector<ElfSegment>> loadBinImage(const std::string& path, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(path, kLargestInputFile, bytes, error)) {
        return std::nullopt;
    }
    if (bytes.empty()) {
        error = path + ": cannot load the image: the file is empty";
        return std::nullopt;
    }
    // An image of exactly kFlashSize bytes still fits.
    if (bytes.size() > kFlashSize) {
        error = path + ": cannot load the image: " + std::to_string(bytes.size()) +
                " bytes do not fit the " + std::to_string(kFlashSize) + "-byte flash";
        return std::nullopt;
    }
    std::vector<ElfSegment> segments;
    // The bytes are moved, not copied, so the local vector is not to be used afterwards.
    segments.push_back(ElfSegment{kFlashBase, std::move(bytes)});
    return segments;
}

}  // namespace sim::emu
