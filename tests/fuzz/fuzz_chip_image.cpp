// libFuzzer target: the chip image decoder and the chip model on what a hostile file holds.
// The input:
//   bytes 0..39   the image file's bytes (fewer: a truncated file; all of them are decoded)
//   bytes 40..47  (optional) the host time at which a program loads it, ns, little-endian
//   bytes 48..    (optional) bus operations, one byte each: 00-3F elapse 2^(n mod 56) ns,
//                 40-7F start (bit 0: a read), 80-BF write the byte that follows, C0-FF read,
//                 FF also stops the transfer
// Checked: a decoded image encodes to the same bytes; the chip at any moment and its image
// at that moment give the same chip back; counting from any registers over any span ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pcf8563/image.h"
#include "pcf8563/image_format.h"
#include "pcf8563/pcf8563.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::int64_t readInt64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    std::int64_t signedValue;
    std::memcpy(&signedValue, &value, sizeof signedValue);
    return signedValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t imageBytes = size < sim::kImageSize ? size : sim::kImageSize;
    sim::ChipImage image{};
    std::string reason;
    if (sim::decodeImage(data, imageBytes, image, reason) != sim::ImageFault::None) {
        require(!reason.empty());
        // The registers on their own still count, whatever they hold.
        if (size < 16) return 0;
        sim::Pcf8563::Registers registers{};
        std::memcpy(registers.data(), data, registers.size());
        image = sim::ChipImage{registers, 0};
    } else {
        const sim::ImageBytes again = sim::encodeImage(image);
        require(std::memcmp(again.data(), data, again.size()) == 0);
    }
    if (size < sim::kImageSize) return 0;
    const std::int64_t now = size >= 48 ? readInt64(data + 40) : image.savedAtNs;
    sim::Pcf8563 chip = sim::chipAt(image, now);

    std::int64_t clock = now;
    for (std::size_t i = 48; i < size; ++i) {
        const std::uint8_t op = data[i];
        switch (op >> 6) {
        case 0: {
            const std::uint64_t step = std::uint64_t{1} << ((op & 0x3F) % 56);
            chip.elapse(step);
            clock = static_cast<std::int64_t>(static_cast<std::uint64_t>(clock) + step);
            break;
        }
        case 1:
            chip.start((op & 1) != 0);
            break;
        case 2:
            chip.write(i + 1 < size ? data[++i] : op);
            break;
        default:
            chip.read();
            if ((op & 0x3F) == 0x3F) chip.stop();
            break;
        }
    }
    chip.stop();
    chip.takeWritten();
    // The image of the chip as it stands gives that chip back.
    const sim::ChipImage saved = sim::imageOf(chip, clock);
    const sim::Pcf8563 loaded = sim::chipAt(saved, clock);
    require(loaded.registers() == chip.registers());
    sim::ChipImage decoded{};
    const sim::ImageBytes bytes = sim::encodeImage(saved);
    require(sim::decodeImage(bytes.data(), bytes.size(), decoded, reason) == sim::ImageFault::None);
    require(decoded.registers == saved.registers && decoded.savedAtNs == saved.savedAtNs);
    return 0;
}
