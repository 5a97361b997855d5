/*
 * Turns a ChipImage into its 40 bytes and back, in memory and without touching a file.
 * encodeImage() fills the fields from front to back and computes the checksum last, over
 * everything before it. decodeImage() runs a chain of checks, each of which makes the next read
 * possible, and assigns the caller's image after the last one has passed. Both go through the same
 * pair of little-endian helpers, so the bytes do not depend on the host's byte order.
 */
#include "pcf8563/image_format.h"

#include <algorithm>
#include <cstdio>

#include "pcf8563/crc32.h"

namespace sim {

namespace {

void putLittleEndian(std::uint8_t* bytes, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The cast to 64 bits comes before the shift: a byte alone would be promoted to int, too narrow
// for the shifts of up to 56 bits that savedAtNs needs.
std::uint64_t getLittleEndian(const std::uint8_t* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

std::string truncatedReason(std::size_t length) {
    return "truncated chip image (" + std::to_string(length) + " of " + std::to_string(kImageSize) +
           " bytes)";
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

ImageBytes encodeImage(const ChipImage& image) {
    ImageBytes bytes{};
    std::copy(kImageMagic.begin(), kImageMagic.end(), bytes.begin());
    putLittleEndian(&bytes[kImageVersionOffset], kImageVersion, 4);
    std::copy(image.registers.begin(), image.registers.end(),
              bytes.begin() + kImageRegistersOffset);
    putLittleEndian(&bytes[kImageSavedAtOffset], static_cast<std::uint64_t>(image.savedAtNs), 8);
    putLittleEndian(&bytes[kImageChecksumOffset], crc32(bytes.data(), kImageChecksumOffset), 4);
    return bytes;
}

ImageFault decodeImage(const std::uint8_t* bytes, std::size_t length, ChipImage& image,
                       std::string& reason) {
    // A file shorter than the magic is compared as far as it goes: "CLK" is a truncated image,
    // "abc" is not an image, and no bytes at all count as truncated.
    const std::size_t magicLength = std::min(length, kImageMagic.size());
    if (!std::equal(bytes, bytes + magicLength, kImageMagic.begin())) {
        reason = "not a chip image (bad magic)";
        return ImageFault::NotAnImage;
    }
    if (length < kImageRegistersOffset) {
        reason = truncatedReason(length);
        return ImageFault::Truncated;
    }
    const std::uint64_t version = getLittleEndian(bytes + kImageVersionOffset, 4);
    // The version is judged before the full length, because another version may have another size:
    // 60 bytes of version 2 are reported as unsupported, not as oversized.
    if (version != kImageVersion) {
        reason = "unsupported chip image version " + std::to_string(version) +
                 " (this program reads version " + std::to_string(kImageVersion) + ")";
        return ImageFault::UnsupportedVersion;
    }
    if (length < kImageSize) {
        reason = truncatedReason(length);
        return ImageFault::Truncated;
    }
    if (length > kImageSize) {
        reason = "longer than a chip image (more than " + std::to_string(kImageSize) + " bytes)";
        return ImageFault::Oversized;
    }
    const auto stored =
        static_cast<std::uint32_t>(getLittleEndian(bytes + kImageChecksumOffset, 4));
    const std::uint32_t computed = crc32(bytes, kImageChecksumOffset);
    if (stored != computed) {
        reason = "checksum mismatch (stored " + hex32(stored) + ", computed " + hex32(computed) +
                 "): corrupt chip image";
        return ImageFault::ChecksumMismatch;
    }
    std::copy(bytes + kImageRegistersOffset, bytes + kImageSavedAtOffset, image.registers.begin());
    image.savedAtNs = static_cast<std::int64_t>(getLittleEndian(bytes + kImageSavedAtOffset, 8));
    return ImageFault::None;
}

}  // namespace sim
