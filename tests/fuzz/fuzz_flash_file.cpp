// libFuzzer target: the flash file's decoder on what a damaged or hostile file holds.
// The input: byte 0 says how the file is made from the rest: bit 0 the rest is padded with
// FFh (or cut) to a flash file's length, bit 1 the checksum is made right afterwards (so that
// the checks behind it are reached); the rest is the file's first bytes.
// Checked: a file is refused with a reason or loaded; a loaded chip saved again loads as the
// same chip, and a file of the present version encodes to its own bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/image/flash_file.h"
#include "pcf8563/crc32.h"

namespace {

using sim::emu::FlashStore;

constexpr std::size_t kFileSize = sim::emu::kFlashFileHeaderSize + FlashStore::kBytes;
constexpr std::size_t kChecksumAt = 24;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void putChecksum(std::vector<std::uint8_t>& file) {
    if (file.size() < sim::emu::kFlashFileHeaderSize) return;
    std::vector<std::uint8_t> covered(file.begin(), file.begin() + kChecksumAt);
    covered.insert(covered.end(), file.begin() + sim::emu::kFlashFileHeaderSize, file.end());
    const std::uint32_t crc = sim::crc32(covered.data(), covered.size());
    for (unsigned i = 0; i < 4; ++i)
        file[kChecksumAt + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) != 0) file.resize(kFileSize, 0xFF);
    if ((data[0] & 2) != 0) putChecksum(file);
    FlashStore store;
    const std::string refused = sim::emu::decodeFlashFile(file, store);
    if (!refused.empty()) return 0;
    // Saved again, it loads as the same chip; a file of this version is its own encoding (an
    // older version is saved as this one).
    const std::vector<std::uint8_t> again = sim::emu::encodeFlashFile(store);
    FlashStore reloaded;
    require(sim::emu::decodeFlashFile(again, reloaded).empty());
    require(reloaded.bytes == store.bytes && reloaded.gpnvm == store.gpnvm &&
            reloaded.lockBits == store.lockBits);
    const std::uint32_t version = static_cast<std::uint32_t>(file[8] | file[9] << 8);
    require(version != sim::emu::kFlashFileVersion || again == file);
    return 0;
}
